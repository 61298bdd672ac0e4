// Records of the transport catalogue: one entry per kind of transport the
// server offers, with what that gateway supports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/wire/u_im_types.h"

namespace kavro {

// Number of presence statuses a catalogue entry lists.
inline constexpr std::size_t TP_PRES_STATUSES_COUNT = 10;

// Where the status pictures of a transport are published.
struct TTranspPngRc {
    uint32_t CurrentVersion = 0;
    std::u16string StatusPicsURLs;
    std::u16string AdditStPicsURLs;
    std::u16string CustomStPicsURLs;

    friend bool operator==(const TTranspPngRc&, const TTranspPngRc&) = default;
};

// Which of the user's details a transport lets the user change, one flag per
// field, in the order of the details update elements they enable.
struct TDetailsFields {
    bool NickNameField = false;
    bool FirstNameField = false;
    bool LastNameField = false;
    bool CountryCodeField = false;
    bool RegionStateField = false;
    bool CityField = false;
    bool ZipCodeField = false;
    bool AddressField = false;
    bool LangCode1Field = false;
    bool LangCode2Field = false;
    bool GenderField = false;
    bool BirthdayField = false;
    bool HomePageField = false;
    bool AboutField = false;
    bool InterestsField = false;
    bool Email1Field = false;
    bool Email2Field = false;
    bool HomePhoneField = false;
    bool WorkPhoneField = false;
    bool CellPhoneField = false;
    bool FaxNumField = false;
    bool CompanyField = false;
    bool DivDeptField = false;
    bool PositionField = false;

    friend bool operator==(const TDetailsFields&, const TDetailsFields&) = default;
};

// Which search criteria a transport accepts, one flag per criterion.
struct TSearchFields {
    bool AccountField = false;
    bool EmailField = false;
    bool NickNameField = false;
    bool FirstNameField = false;
    bool LastNameField = false;
    bool GenderField = false;
    bool AgeField = false;
    bool CountryCodeField = false;
    bool CityField = false;
    bool LangCodeField = false;
    bool InterestsField = false;
    bool ZodiacCodeField = false;
    bool OnlineOnlyField = false;

    friend bool operator==(const TSearchFields&, const TSearchFields&) = default;
};

// One catalogue entry: a kind of transport and what it supports. The parser
// sets `AuthReqMsgsSupport` and `AuthRevMsgsSupport` to true before reading
// an entry's properties; everything else starts at zero.
struct TTranspItem {
    TBytes UUID;  // 16 octets identifying the kind; empty for a truncated entry
    std::u16string TransportFullName;
    std::u16string TransportShortName;
    std::u16string AccountIDsName;  // what the other network calls its account ids
    std::u16string DefServerHostIP;
    uint32_t DefServerPortNum = 0;
    // Presence statuses of the transport; a shorter list leaves the rest 0.
    std::array<uint32_t, TP_PRES_STATUSES_COUNT> PresStatusesArray{};
    bool AdditStPicsSupport = false;
    uint8_t AdditStPicsCount = 0;
    bool AddAccsSupport = false;
    bool UpdAccsSupport = false;
    bool DelAccsSupport = false;
    bool VisListSupport = false;
    bool InvisListSupport = false;
    bool IgnoreListSupport = false;
    bool MoveIgnoreSupport = false;
    bool AuthRequestSupport = false;
    bool AuthRevokeSupport = false;
    bool MsgAcksSupport = false;
    bool NotifMsgsSupport = false;
    bool DetailsReqSupport = false;
    bool UpdOwnDetsSupport = false;
    bool UsersSearchSupport = false;
    bool AvatarsSupport = false;
    bool UpdOwnAvatarSupport = false;
    bool OffMsgSupport = false;
    bool PresInfoReqSupport = false;
    bool AuthReqMsgsSupport = false;  // texts in authorization requests
    bool AuthRevMsgsSupport = false;  // texts in authorization revocations
    bool OwnMailUrlSupport = false;
    TTranspPngRc PngRc;
    TDetailsFields DetsFields;
    TSearchFields SrchFields;

    friend bool operator==(const TTranspItem&, const TTranspItem&) = default;
};

}  // namespace kavro
