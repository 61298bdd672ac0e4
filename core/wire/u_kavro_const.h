// Numbers shared by every protocol family, the in-memory packet record, and
// the records of what the server announces (families, versions, limits) and
// of the directory, registration, file-transfer and transport messages.
// Records are plain values; zero and empty mean "not given".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_elements.h"  // the transport element TLD_TRANSP_ID among them

namespace kavro {

// First octet of every packet the library sends. Not checked on receipt.
inline constexpr uint8_t KAVRO_ID = 0x23;
// Fixed size of the packet header.
inline constexpr uint32_t KAVRO_HEADER_LEN = 17;
// Port used when a server redirect names a host but no port.
inline constexpr uint16_t KAVRO_DEFAULT_PORT = 7023;
// Maximum body length assumed when the login reply does not announce one.
inline constexpr uint32_t KAVRO_DEFAULT_MAX_BEX_LEN = 0x20000;
// Client protocol version (the engine's MicroKavro) that both library
// deliverables announce; a new engine starts at 0. A server may demand a
// higher minimum in its hello reply.
inline constexpr uint32_t KAVRO_CLIENT_PROTO_VERSION = 1003;
// Subtypes shared by families 2 to 8: the parameters request (empty body,
// request id 0) and the server's reply with that family's limits.
inline constexpr uint16_t BEX_PARAMS_REQ = 0x0001;
inline constexpr uint16_t BEX_PARAMS_REPLY = 0x0002;

// One packet in memory: the 17-octet header fields in wire order, then the
// body. `DataLen` is written to the wire as it stands; senders set it to the
// length of `Data`.
struct TKavroHeader {
    uint8_t KavroID = 0;
    uint32_t Seq = 0;
    uint16_t BexType = 0;
    uint16_t BexSub = 0;
    uint32_t ReqID = 0;
    uint32_t DataLen = 0;
    TBytes Data;

    friend bool operator==(const TKavroHeader&, const TKavroHeader&) = default;
};

// --- What the server announces at login ------------------------------------

// A family the server supports, with the highest subtype it knows in it.
struct TBexTypeSub {
    uint16_t BexType = 0;
    uint16_t SubMax = 0;

    friend bool operator==(const TBexTypeSub&, const TBexTypeSub&) = default;
};

// The version of one of the server's families. Version checks apply only to
// families whose `BexDev` is 1.
struct TBexVersion {
    uint16_t BexType = 0;
    uint16_t BexDev = 0;
    uint16_t VerMajor = 0;
    uint16_t VerMinor = 0;

    friend bool operator==(const TBexVersion&, const TBexVersion&) = default;
};

// Limits of the contact list for this session. Stored for the host; no
// request is checked against them.
struct TContactListParams {
    uint32_t MaxGroupsCount = 0;
    uint32_t MaxGroupNameLen = 0;
    uint32_t MaxContactsCount = 0;
    uint32_t MaxAccountNameLen = 0;
    uint32_t MaxContactNameLen = 0;
    uint32_t MaxAuthReasonLen = 0;
    uint32_t MaxUserSTLDsCount = 0;
    uint32_t MaxUserSTLDLen = 0;
    bool AutoRemoveAuth = false;
    uint32_t MaxNotesCount = 0;
    uint32_t MaxNoteNameLen = 0;
    uint32_t MaxNoteTextLen = 0;

    friend bool operator==(const TContactListParams&, const TContactListParams&) = default;
};

// Presence limits; stored for the host, not enforced.
struct TPresenceParams {
    uint32_t MaxStatusNameLen = 0;
    uint32_t MaxStatusPicDescLen = 0;
    uint32_t MaxClientNameLen = 0;
    uint32_t MaxCapsCount = 0;
    uint32_t ReqOptPresFlags = 0;

    friend bool operator==(const TPresenceParams&, const TPresenceParams&) = default;
};

// Instant-message limits; stored for the host, not enforced.
struct TInstantMessagingParams {
    uint32_t MaxAccountNameLen = 0;
    uint32_t MaxMsgDataLen = 0;
    bool MultipleEnabled = false;  // messages to several recipients accepted

    friend bool operator==(const TInstantMessagingParams&, const TInstantMessagingParams&) = default;
};

// User-directory limits and permissions; stored for the host, not enforced.
struct TUserDirectoryParams {
    uint32_t MaxAccountNameLen = 0;
    uint32_t MaxDetailsFieldLen = 0;
    uint32_t MaxAboutFieldLen = 0;
    bool AllowChangeSecEmail = false;
    bool AllowChangePassword = false;
    std::u16string SecEmailPassURL;  // web page where both can be changed

    friend bool operator==(const TUserDirectoryParams&, const TUserDirectoryParams&) = default;
};

// Avatar limit announced by the server; stored for the host (the avatar
// sender applies its own fixed limit).
struct TUserAvatarsParams {
    uint32_t MaxAvatarFileSize = 0;

    friend bool operator==(const TUserAvatarsParams&, const TUserAvatarsParams&) = default;
};

// File-transfer parameters. The server's reply fills the first eight; the
// last four are never filled and stay zero.
struct TFileTransferParams {
    uint32_t MaxAccountNameLen = 0;
    uint32_t MaxHostIPLen = 0;
    uint32_t MaxFileNameLen = 0;
    uint32_t MaxFilePathLen = 0;
    bool FileTransferEnabled = false;
    bool FTProxiedEnabled = false;
    std::u16string FTProxyHost;
    uint32_t FTProxyPort = 0;
    uint32_t FTProxyLimitMB = 0;
    bool FTProxyLog = false;
    uint32_t FTMaxClientsCount = 0;
    int64_t FTTodayTransf = 0;

    friend bool operator==(const TFileTransferParams&, const TFileTransferParams&) = default;
};

// Transport limit: how many transport accounts one client may have.
struct TTransportsParams {
    uint32_t MaxTpCountPerCli = 0;

    friend bool operator==(const TTransportsParams&, const TTransportsParams&) = default;
};

// Each family's parameters, filled by that family's parameters reply. The
// member names are the families' (BEX_CL ... BEX_TP) with the suffix _PARAMS.
struct TKavroParams {
    TContactListParams BEX_CL_PARAMS;
    TPresenceParams BEX_PRES_PARAMS;
    TInstantMessagingParams BEX_IM_PARAMS;
    TUserDirectoryParams BEX_UD_PARAMS;
    TUserAvatarsParams BEX_UA_PARAMS;
    TFileTransferParams BEX_FT_PARAMS;
    TTransportsParams BEX_TP_PARAMS;

    friend bool operator==(const TKavroParams&, const TKavroParams&) = default;
};

// Everything the server announced for the session.
struct TKavroInfo {
    std::vector<TBexTypeSub> GenSupBexs;   // supported families, in reply order
    std::vector<TBexVersion> GenBexsVers;  // family versions, in reply order
    // Maximum body length the server announced; the login reply handler
    // stores KAVRO_DEFAULT_MAX_BEX_LEN when the reply names none. Not enforced.
    uint32_t GenMaxBexLen = 0;
    TKavroParams KavroParams;
    // The last own presence information that named no transport.
    TOwnPresInfo OwnPresInfo;

    friend bool operator==(const TKavroInfo&, const TKavroInfo&) = default;
};

// --- Registration -------------------------------------------------------------

// State and outcome of an account registration. A non-empty `NewAcc` means
// the current connection attempt registers an account instead of logging in.
struct TKavroRegReply {
    uint16_t ResCode = 0;         // 0 registered; other values from the server
    std::u16string RegURL;        // web page for registering, if the server names one
    std::u16string NewAcc;        // account to register
    std::u16string NewPass;       // its password (secret: never logged)
    std::u16string SecEmail;      // its security e-mail address
    std::u16string AllowedChars;  // characters an account name may hold
    std::u16string DisallFirst;   // characters an account name may not start with
    std::u16string DisallLast;    // characters an account name may not end with
    uint32_t MinAccNameLen = 0;   // shortest account name accepted

    friend bool operator==(const TKavroRegReply&, const TKavroRegReply&) = default;
};

// --- User directory -----------------------------------------------------------

// The details of one user. `Password`, `RegDate`, `Status`, `LastOnline`,
// `LastIP`, `Banned`, `BanDate`, `BanNote` and `AvatarHash` are never filled
// or sent by the library. `Birthday` is not converted to local time.
struct TKavroUser {
    std::u16string Account;
    std::u16string Password;
    std::u16string SecureEmail;
    TDateTime RegDate = 0;
    uint32_t Status = 0;
    TDateTime LastOnline = 0;
    std::u16string LastIP;
    bool Banned = false;
    TDateTime BanDate = 0;
    std::u16string BanNote;
    std::u16string NickName;
    std::u16string FirstName;
    std::u16string LastName;
    uint16_t CountryCode = 0;
    std::u16string RegionState;
    std::u16string City;
    std::u16string ZipCode;
    std::u16string Address;
    uint16_t LangCode1 = 0;
    uint16_t LangCode2 = 0;
    uint8_t Gender = 0;
    TDateTime Birthday = 0;
    std::u16string HomePage;
    std::u16string About;
    std::u16string Interests;
    std::u16string Email1;
    std::u16string Email2;
    std::u16string HomePhone;
    std::u16string WorkPhone;
    std::u16string CellPhone;
    std::u16string FaxNum;
    std::u16string AvatarHash;
    bool DontShowStatus = false;
    std::u16string Company;
    std::u16string DivDept;
    std::u16string Position;
    uint32_t TranspID = 0;  // 0 for the Kavro network

    friend bool operator==(const TKavroUser&, const TKavroUser&) = default;
};
using pKavroUser = TKavroUser*;

// Search criteria; a zero or empty field is no criterion.
struct TSearchRequest {
    std::u16string AccountName;
    std::u16string Email;
    std::u16string NickName;
    std::u16string FirstName;
    std::u16string LastName;
    uint16_t Country = 0;
    std::u16string City;
    uint16_t Language = 0;
    uint8_t Gender = 0;
    uint8_t AgeMin = 0;
    uint8_t AgeMax = 0;
    uint8_t Zodiac = 0;
    std::u16string Interests;
    bool OnlineOnly = false;

    friend bool operator==(const TSearchRequest&, const TSearchRequest&) = default;
};
using pSearchRequest = TSearchRequest*;

// One user found by a search; each arrives in a packet of its own.
struct TSearchReply {
    bool Online = false;
    uint32_t StPicIndex = 0;  // status picture index
    std::u16string AccountName;
    std::u16string NickName;
    std::u16string FirstName;
    std::u16string LastName;
    uint8_t Gender = 0;
    uint8_t Age = 0;
    bool LastReply = false;  // the last result of this search

    friend bool operator==(const TSearchReply&, const TSearchReply&) = default;
};
using pSearchReply = TSearchReply*;

// --- File transfer --------------------------------------------------------------

// One file-transfer signalling message: an offer, a reply or a control
// message. The library moves no file data.
struct TFileMsg {
    std::u16string Account;  // recipient when sent, sender when received
    std::u16string Contact;  // unused by the library, kept for the host
    uint32_t ReqID = 0;      // header request id of an outgoing message; 0 when received
    int64_t FtUniqID = 0;    // identifies the transfer; replies repeat it
    uint16_t Code = 0;       // answer or control code, passed through
    uint32_t FilesCount = 0;
    int64_t FilesSize = 0;  // total size of the offered files in octets
    std::u16string FileName;
    std::u16string ClientIP;
    uint32_t ClientPort = 0;
    std::u16string ProxyHost;
    uint32_t ProxytPort = 0;  // port for `ProxyHost` (the name is spelled so)

    friend bool operator==(const TFileMsg&, const TFileMsg&) = default;
};
using pFileMsg = TFileMsg*;

// --- Transports -----------------------------------------------------------------

// A notification the server asks the client to show for a transport.
struct TShowNotifInfo {
    bool AutoClose = false;
    bool IsWarning = false;
    std::u16string TitleText;
    std::u16string ContentText;

    friend bool operator==(const TShowNotifInfo&, const TShowNotifInfo&) = default;
};
using pShowNotifInfo = TShowNotifInfo*;

// Seven additional status pictures of a transport account (number and
// description), as the host keeps them.
struct TTranspStPics {
    uint32_t StPicNum1 = 0;
    std::u16string StPicDesc1;
    uint32_t StPicNum2 = 0;
    std::u16string StPicDesc2;
    uint32_t StPicNum3 = 0;
    std::u16string StPicDesc3;
    uint32_t StPicNum4 = 0;
    std::u16string StPicDesc4;
    uint32_t StPicNum5 = 0;
    std::u16string StPicDesc5;
    uint32_t StPicNum6 = 0;
    std::u16string StPicDesc6;
    uint32_t StPicNum7 = 0;
    std::u16string StPicDesc7;

    friend bool operator==(const TTranspStPics&, const TTranspStPics&) = default;
};

// The host's cached details of an account. The library never reads it.
struct TLocalAcc {
    std::u16string Account;
    uint32_t TranspID = 0;
    std::u16string NilContactName;
    bool NilContact = false;
    uint8_t EventType = 0;
    TDateTime RegDate = 0;
    std::u16string NickName;
    std::u16string FirstName;
    std::u16string LastName;
    uint16_t CountryCode = 0;
    std::u16string RegionState;
    std::u16string City;
    std::u16string ZipCode;
    std::u16string Address;
    uint16_t LangCode1 = 0;
    uint16_t LangCode2 = 0;
    uint8_t Gender = 0;
    TDateTime Birthday = 0;
    std::u16string HomePage;
    std::u16string About;
    std::u16string Interests;
    std::u16string Email1;
    std::u16string Email2;
    std::u16string HomePhone;
    std::u16string WorkPhone;
    std::u16string CellPhone;
    std::u16string FaxNum;
    std::u16string OwnNote;
    bool BirthNotify = false;
    uint8_t BirthDaysBef = 0;
    bool BirthOwnUsed = false;
    TDateTime LastRcvdDets = 0;
    std::u16string SecureEmail;
    TDateTime BirthTmpDT = 0;
    TBytes AvatarHash;
    std::u16string Company;
    std::u16string DivDept;
    std::u16string Position;

    friend bool operator==(const TLocalAcc&, const TLocalAcc&) = default;
};

// The host's stored settings of one transport account, passed when the
// account's connection settings are sent. The engine reads only `Password`,
// `SrvHost`, `SrvPort` and `TranspOpts`; the rest belongs to the host.
struct TSavedTransp {
    TBytes UUID;  // kind of transport (catalogue identifier)
    std::u16string Account;
    TBytes Password;  // sent as stored (secret: never logged)
    bool SavePass = false;
    std::u16string SrvHost;
    uint32_t SrvPort = 0;
    bool SaveStatus = false;
    uint32_t LastStatus = 0;
    uint32_t LastStPicNum = 0;
    std::u16string LastStPicDesc;
    TTranspStPics TpStPics;
    TLocalAcc TranspDets;
    TLocalAcc TmpTranspDets;
    TTranspOptions TranspOpts;
    bool TmpStatusSaved = false;
    uint32_t TmpSavedStatus = 0;

    friend bool operator==(const TSavedTransp&, const TSavedTransp&) = default;
};
using pSavedTransp = TSavedTransp*;

}  // namespace kavro
