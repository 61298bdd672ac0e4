// TKavroClient: the protocol engine, one object per account connection.
//
// It owns the transport it was given (the connection: a TSocketTransport
// for a real server, an in-memory one in tests), the contact-list store,
// the transport catalogue, the send queue and the receive buffer, and (when
// created with the packet logger on) the logger bridge. The engine itself
// never touches a socket: it hands the octets it sends to the transport and
// is fed the octets and connection events the transport reports
// (TKavroTransportEvents). A host fills the properties, calls Login, and
// hears back through events; every event is raised synchronously on the
// engine's thread, only when assigned.
//
// Handlers may call back into the engine, including Login, Logoff and
// destroying the engine from inside any event: the engine checks after each
// handler whether it still exists and touches nothing of itself if not.
//
// Implementation: kavro_proto_session.cpp (life, state, socket events, send
// queue and receive dispatch) and kavro_proto_com.cpp (handshake, login,
// keep-alive, registration), kavro_proto_cl.cpp (contact list),
// kavro_proto_pres.cpp (presence), kavro_proto_im.cpp (instant messages),
// kavro_proto_ud.cpp (user directory), kavro_proto_ua.cpp (avatars),
// kavro_proto_ft.cpp (file-transfer signalling) and kavro_proto_tp.cpp
// (transports).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/packet_buffer.h"
#include "core/engine/u_kavro_events.h"
#include "core/logger/u_logger_const.h"
#include "core/model/u_kavro_cl_client.h"
#include "core/model/u_kavro_tp.h"
#include "core/engine/kavro_transport.h"
#include "core/net/QorTimer.h"
#include "core/sys/lifetime.h"
#include "core/wire/u_kavro_const.h"

namespace kavro {

class TKavroLogger;
struct TDirectoryState;

// Connection states (ConnectState).
enum TKavroConnectState : uint8_t {
    CONNECT_STATE_OFFLINE = 0,
    CONNECT_STATE_CONNECTING = 1,
    CONNECT_STATE_LOGGED_IN = 2,
};

class TKavroClient final : public TKavroTransportEvents {
public:
    // Transport: what carries the octets (never null; the engine owns it).
    // UsePktLogger: load the packet logger plug-in and report every packet
    // to it (passwords masked).
    explicit TKavroClient(std::unique_ptr<TKavroTransport> Transport, bool UsePktLogger = false);
    // Closes the connection, frees the reconnect timer, the transport, the
    // stores and the send queue; closes MutexHandle; releases the logger.
    // Raises no event, neither of the engine nor of its stores: the owner
    // is going away.
    ~TKavroClient();
    TKavroClient(const TKavroClient&) = delete;
    TKavroClient& operator=(const TKavroClient&) = delete;

    // ---- session ----
    // Starts a connection and login with the current properties (leaving
    // registration mode). Any earlier connection is dropped first.
    void Login();
    // Ends the connection without sending anything; raises no failure.
    void Logoff();
    // Stores LoginPassHash and LoginPassEnc computed from the arguments.
    void LoginPassword(std::u16string_view Account, std::u16string_view Password);
    // Flushes the send queue as one batch (nothing when it is empty).
    void SendAllBexs();

    // ---- COM family ----
    // Sends a keep-alive ping when logged in.
    void SendPing();
    // Starts a connection that registers a new account.
    void RegisterAcc(const std::u16string& Acc, const std::u16string& Pass, const std::u16string& SecEmail,
                     const std::u16string& SrvKey);
    // Asks every family the server supports for its parameters.
    void RequestBexParams();
    // Asks one family for its parameters (when logged in).
    void RequestLimits(uint16_t BexType);
    // Whether the server announced the family (BexSubType 0) or subtype.
    bool BexSupported(uint16_t BexType, uint16_t BexSubType) const;
    // Whether the server's version of a family is at least the given one.
    bool CheckBexVer(uint16_t BexType, uint16_t VerMajor, uint16_t VerMinor) const;

    // ---- contact-list family (kavro_proto_cl.cpp) ----
    // All of these send only while logged in.
    // Asks for the whole contact list (answered by OnContactListRcvd).
    void RequestContactList();
    // Asks for the server's hash of the list (answered by OnVerifyReply).
    void RequestMD5Verify();
    // Authorization messages to another user; TranspID 0 is the server's
    // own network, otherwise the ItemID of a transport item.
    void SendAuthRequest(std::u16string_view Account, std::u16string_view AuthReason, uint32_t TranspID);
    void SendAuthReply(std::u16string_view Account, bool Granted, uint32_t TranspID);
    void SendAuthRevoke(std::u16string_view Account, std::u16string_view RevokeReason, uint32_t TranspID);
    // Authorization messages the server holds from while we were offline;
    // fetched (and zeroed) by ActivatePresence.
    uint32_t OffAuthCount() const { return FOffAuthCount; }

    // ---- presence family (kavro_proto_pres.cpp) ----
    // Announces the client (Caps and the Client* properties).
    void SetCapsAndClient();
    // Sends Status, StatusName and the additional status picture.
    void UpdateStatus();
    // Switches presence on, then fetches the offline authorization messages
    // and the offline messages the server announced.
    void ActivatePresence();
    // Asks for the account's own presence information (0: the server's own
    // network, otherwise a transport item).
    void RequestPresenceInfo(uint32_t TranspID);
    // Asks a transport for its mail page address (OnMailUrlRcvd).
    void RequestMailUrl(uint32_t TranspID);

    // ---- instant-message family (kavro_proto_im.cpp) ----
    // The first five send only while logged in.
    void SendIM(std::u16string_view Account, std::string_view MsgUTF8, uint32_t MsgUniqID, uint32_t TranspID,
                bool AckRequired);
    // The same with the text as UTF-16, encoded straight into the packet.
    void SendIMText(std::u16string_view Account, std::u16string_view MsgText, uint32_t MsgUniqID, uint32_t TranspID,
                    bool AckRequired);
    // EncText and SessionKey arrive encrypted from the host; the engine only
    // frames them.
    void SendEncryptedIM(std::u16string_view Account, std::string_view EncText, std::string_view SessionKey,
                         uint32_t MsgUniqID);
    void SendIM_Report(std::u16string_view Account, uint32_t UniqueID, uint32_t TranspID);
    void SendNotify(std::u16string_view Account, uint32_t NotifType, uint32_t NotifValue, uint32_t TranspID);
    void SendPubKeyRequest(std::u16string_view Account);
    void SendPubKeyReply(const TKavroEncrypt& KavroEncrypt);
    void SendMultiIM(const std::vector<std::u16string>& ListAccs, std::string_view MsgUTF8);
    // Offline messages the server announced; fetched (and zeroed) by
    // ActivatePresence.
    uint32_t OfflineMsgCount() const { return FOfflineMsgCount; }

    // ---- user-directory family (kavro_proto_ud.cpp) ----
    // All of these send only while logged in.
    // Asks for a user's details (OnDetailsRcvd; ReqID comes back in it).
    // TranspID 0: the server's own network, else a transport item.
    void RequestDetails(std::u16string_view Account, uint32_t TranspID, uint32_t ReqID);
    // Sends a details update (OnDetailsUpd). TranspID 0 updates the own
    // account: only the fields that differ from KavroUser() go out, and the
    // record is staged to become the new KavroUser() when the server
    // accepts it. For a transport, the fields its catalogue entry's
    // DetsFields allow go out, changed or not; a transport not in the
    // catalogue sends nothing. Nothing to send: nothing is sent.
    void UpdateDetails(const TKavroUser& aKavroUser, uint32_t ReqID, uint32_t TranspID);
    // Searches the directory (OnSearchReply, one event per user found): by
    // account alone, else by e-mail alone, else by every other criterion
    // that is set. No criterion: nothing is sent.
    void SearchRequest(const TSearchRequest& aSearchRequest, uint32_t TranspID);
    // Changes the secure e-mail and/or the password (OnSecureUpd); CurPass
    // proves the change. Neither new value: nothing is sent. On success the
    // new e-mail becomes KavroUser().SecureEmail and the new password gives
    // LoginPassHash and LoginPassEnc; the new password is then forgotten.
    void UpdateSecure(std::u16string_view CurPass, std::u16string_view NewEmail, std::u16string_view NewPass);
    // The cached own details: filled by a successful details reply for the
    // login account and by an accepted own update. Empty until then.
    const TKavroUser& KavroUser() const;
    void SetKavroUser(const TKavroUser& V);

    // ---- transports family (kavro_proto_tp.cpp) ----
    // The two senders send only while logged in.
    // Sends a transport account's connection settings (SendNow).
    void SendTranspSettings(uint32_t ItemID, const TSavedTransp& SavedTransp);
    // Queues a connection/status command for a transport account; codes 1
    // and 2 also carry the status and status picture. Flushed at once only
    // when SendNow, so several can leave in one batch.
    void SendTranspManage(uint32_t ItemID, uint16_t TpConManCode, uint32_t KavroStatus, uint32_t TpStPicNum,
                          std::u16string_view TpStPicDesc, bool SendNow);
    // Whether the transport item TranspID (0: the server's own network,
    // always true) supports feature SupportType (TTranspSupportType).
    bool TranspSupports(uint32_t TranspID, uint8_t SupportType) const;
    // How many transport items of the contact list support the feature.
    int32_t TranspCountSupport(uint8_t SupportType) const;
    // The catalogue UUID of the transport item TranspID; empty for 0, a
    // missing item or an item that is not a transport.
    TBytes GetTranspUUID(uint32_t TranspID) const;
    // ---- avatar family (kavro_proto_ua.cpp) ----
    // Largest avatar file SetAvatar sends, in octets (the smallest is 1).
    static constexpr size_t kMaxAvatarFileSize = 32768;
    // Sets the account's avatar to the picture in the file FileName (read
    // at once, on this thread), announced with Hash (hexadecimal text; an
    // odd length sends an empty hash); Clear removes the avatar instead,
    // ignoring FileName and Hash. Returns true when the request was queued
    // (answered by OnAvatarAck with ReqID); false, sending nothing, when not
    // logged in, or for a file that is missing, not a regular file (a
    // directory, FIFO or device is refused without reading), cannot be
    // opened, is empty, holds more than kMaxAvatarFileSize octets or
    // changed while it was read.
    bool SetAvatar(std::u16string_view FileName, std::u16string_view Hash, uint32_t TranspID, uint32_t ReqID,
                   bool Clear);
    // Asks for the avatar whose hash is UserAvatarHash (answered by
    // OnAvatarReply with ReqID). Sends only while logged in.
    void GetAvatar(std::string_view UserAvatarHash, uint32_t TranspID, uint32_t ReqID);

    // ---- file-transfer family (kavro_proto_ft.cpp) ----
    // Offer, reply and control message of a file transfer, sent to
    // FileMsg.Account with FileMsg.ReqID in the header. The engine moves no
    // data and keeps no table of transfers. Like every sender, these send
    // only while logged in. The addresses and ports in received messages
    // (OnFileMsgRcvd, OnFileMsgReply) come from the other user: untrusted
    // input for the host.
    void SendFile(const TFileMsg& FileMsg);
    void SendFileReply(const TFileMsg& FileMsg);
    void SendFileCtrl(const TFileMsg& FileMsg);

    // ---- the transport's reports (TKavroTransportEvents) ----
    // The transport calls these; a test or fuzzer may call them directly to
    // feed the engine. TransportReceived is the one way octets come in.
    void TransportConnected() override;
    void TransportReceived(std::string_view Data) override;
    void TransportWritten() override;
    void TransportClosed(int32_t Code, const std::u16string& Text) override;
    void TransportSrvPortChanged(const std::u16string& Port) override;
    TKavroTransport& Transport() const { return *FTransport; }

    // ---- keep-alive ----
    // Called by the owner once a second: sends a ping after 61 idle seconds
    // while logged in.
    void TickKeepAlive();

    // ---- properties ----
    uint8_t ConnectState() const { return FConnectState; }
    const std::u16string& LoginServer() const { return FServer; }
    void SetLoginServer(std::u16string V) { FServer = std::move(V); }
    const std::u16string& LoginPort() const { return FPort; }
    void SetLoginPort(std::u16string V) { FPort = std::move(V); }
    const std::u16string& LoginAccount() const { return FAccount; }
    // Stored lower-cased with the locale-independent default mapping.
    void SetLoginAccount(std::u16string_view Value);
    const TBytes& LoginPassHash() const { return FAccPassHash; }
    void SetLoginPassHash(TBytes V) { FAccPassHash = std::move(V); }
    // Reversible encoding of the password (not encryption): whoever holds it
    // can recover the password. Store it like the password itself.
    const std::u16string& LoginPassEnc() const { return FPassenc; }
    void SetLoginPassEnc(std::u16string V) { FPassenc = std::move(V); }
    const TBytes& Caps() const { return FCaps; }
    void SetCaps(TBytes V) { FCaps = std::move(V); }
    bool SecureConnect() const { return FSecureConnect; }
    void SetSecureConnect(bool V) { FSecureConnect = V; }
    // When the server asks for the password itself (the plain login) on a
    // connection without TLS: false (the default) sends it, as servers that
    // demand it must stay reachable; true refuses, ending the attempt with
    // OnLoginFailed and a text that says why, so that whoever answers in the
    // server's place cannot collect the password.
    bool PlainLoginNeedsTls() const { return FPlainLoginNeedsTls; }
    // The OnLoginFailed text (code 0) of a plain login refused for that.
    static constexpr std::u16string_view kPlainLoginRefused =
        u"The server asked for the password in the clear on a connection without TLS; not sent";
    void SetPlainLoginNeedsTls(bool V) { FPlainLoginNeedsTls = V; }
    uint8_t ProxyType() const { return FProxyType; }
    void SetProxyType(uint8_t V) { FProxyType = V; }
    const std::u16string& ProxyHost() const { return ProxyText(&TProxyTexts::Host); }
    void SetProxyHost(std::u16string V) { SetProxyText(&TProxyTexts::Host, std::move(V)); }
    const std::u16string& ProxyPort() const { return ProxyText(&TProxyTexts::Port); }
    void SetProxyPort(std::u16string V) { SetProxyText(&TProxyTexts::Port, std::move(V)); }
    const std::u16string& ProxyUser() const { return ProxyText(&TProxyTexts::User); }
    void SetProxyUser(std::u16string V) { SetProxyText(&TProxyTexts::User, std::move(V)); }
    const std::u16string& ProxyPass() const { return ProxyText(&TProxyTexts::Pass); }
    void SetProxyPass(std::u16string V) { SetProxyText(&TProxyTexts::Pass, std::move(V)); }
    const std::u16string& ClientName() const { return FClientName; }
    void SetClientName(std::u16string V) { FClientName = std::move(V); }
    uint16_t ClientVerMaj() const { return FClientVerMaj; }
    void SetClientVerMaj(uint16_t V) { FClientVerMaj = V; }
    uint16_t ClientVerMin() const { return FClientVerMin; }
    void SetClientVerMin(uint16_t V) { FClientVerMin = V; }
    uint16_t ClientVerRel() const { return FClientVerRel; }
    void SetClientVerRel(uint16_t V) { FClientVerRel = V; }
    uint16_t ClientVerBuild() const { return FClientVerBuild; }
    void SetClientVerBuild(uint16_t V) { FClientVerBuild = V; }
    uint16_t ClientType() const { return FClientType; }
    void SetClientType(uint16_t V) { FClientType = V; }
    uint16_t ClientLang() const { return FClientLang; }
    void SetClientLang(uint16_t V) { FClientLang = V; }
    const std::u16string& ClientOS() const { return FClientOS; }
    void SetClientOS(std::u16string V) { FClientOS = std::move(V); }
    const std::u16string& ClientHost() const { return FClientHost; }
    void SetClientHost(std::u16string V) { FClientHost = std::move(V); }
    const std::u16string& ClientDesc() const { return FClientDesc; }
    void SetClientDesc(std::u16string V) { FClientDesc = std::move(V); }
    uint32_t ClientFlags() const { return FClientFlags; }
    void SetClientFlags(uint32_t V) { FClientFlags = V; }
    uint32_t MicroKavro() const { return FMicroKavro; }
    void SetMicroKavro(uint32_t V) { FMicroKavro = V; }
    uint32_t Status() const { return FStatus; }
    void SetStatus(uint32_t V) { FStatus = V; }
    const std::u16string& StatusName() const { return FStatusName; }
    void SetStatusName(std::u16string V) { FStatusName = std::move(V); }
    uint32_t AdditStPicNum() const { return FAdditStPicNum; }
    void SetAdditStPicNum(uint32_t V) { FAdditStPicNum = V; }
    const std::u16string& AdditStPicDesc() const { return FAdditStPicDesc; }
    void SetAdditStPicDesc(std::u16string V) { FAdditStPicDesc = std::move(V); }
    const TBytes& AvatarHash() const { return FAvatarHash; }
    void SetAvatarHash(TBytes V) { FAvatarHash = std::move(V); }
    bool WasConnected() const { return FWasConnected; }
    uint32_t PingTime() const { return FPingTime; }
    void SetPingTime(uint32_t V) { FPingTime = V; }
    // The logger bridge (null without UsePktLogger) and its description
    // (an empty one without the logger).
    TKavroLogger* Logger() const { return FLogger.get(); }
    const TProtoLogInfo& LogInfo() const;
    // Longest a connection attempt may take from its start to the login
    // reply, in milliseconds (default 60000; 0: no limit). Past it the
    // attempt ends with OnLoginFailed naming the stage it was stuck in
    // (the SRV lookup, the TCP connect, the proxy or TLS handshake, the
    // hello or the login reply). Each reconnect after a redirect starts
    // anew.
    uint32_t LoginTimeoutMs() const { return FLoginTimeoutMs; }
    void SetLoginTimeoutMs(uint32_t V) { FLoginTimeoutMs = V; }
    // Most octets that may wait in the send queue (default 4 MiB). A server
    // that stops reading while it goes on sending (pings, say) would
    // otherwise make the queue grow without bound: past the limit the
    // connection ends with OnLoginFailed.
    size_t MaxSendQueue() const { return FMaxSendQueue; }
    void SetMaxSendQueue(size_t V) { FMaxSendQueue = V; }
    // Largest packet body accepted from the server (default 16 MiB); a
    // larger announced body ends the connection with a failure.
    uint32_t MaxPacketBody() const { return FPktBuf.MaxBody(); }
    void SetMaxPacketBody(uint32_t V) { FPktBuf.SetMaxBody(V); }

    // ---- events (raised only when assigned) ----
    TNotifyEvent OnLogin;
    TOnErrorCode OnLoginFailed;
    TOnErrorCode OnServerBye;
    TOnRegReply OnRegReply;
    TNotifyEvent OnUsedMD5;
    TNotifyEvent OnEnterPass;
    TNotifyEvent OnContactListRcvd;
    TOnVerifyReply OnVerifyReply;
    TNotifyEvent OnBeginUpdateCL;
    TNotifyEvent OnEndUpdateCL;
    TNotifyEvent OnUDParams;
    TNotifyEvent OnUAParams;
    TOnMsgRcvd OnMsgRcvd;
    TOnMsgRcvd OnMsgAck;
    TOnNotifMsg OnNotifMsg;
    TOnStatusInfo OnStatusInfo;
    TOnOwnPresInfo OnOwnPresInfo;
    TOnPubKey OnPubKeyRequest;
    TOnPubKey OnPubKeyRcvd;
    TOnDetailsRcvd OnDetailsRcvd;
    TOnResTpReqCode OnDetailsUpd;
    TOnResWordCode OnSecureUpd;
    TOnSearchReply OnSearchReply;
    TOnAvatarReply OnAvatarReply;
    TOnResTpReqCode OnAvatarAck;
    TOnFileMsg OnFileMsgRcvd;
    TOnFileMsg OnFileMsgReply;
    TOnFileMsg OnFileCtrlMsg;
    TNotifyEvent OnTpParams;
    TOnTpItemReady OnTpItemReady;
    TOnResReqCode OnTpUpdReply;
    TOnResReqCode OnTpStateChanged;
    TOnShowNotif OnTpShowNotif;
    TOnTpAvatarHash OnTpAvatarHash;
    TNotifyEvent OnSrvPortChanged;
    TOnMailNotif OnMailNotif;
    TOnMailUrlRcvd OnMailUrlRcvd;

    // ---- public fields ----
    std::u16string MutexStr;
    // A handle slot the host may fill; the engine closes it when destroyed
    // (CloseHandle on Windows, close on posix). 0 when none.
    intptr_t MutexHandle = 0;
    TKavroInfo KavroInfo;
    TKavroCL KavroCL;
    TKavroTP KavroTP;

private:
    // Session (kavro_proto_session.cpp).
    // Drops any connection, resets the per-login state and connects (SRV
    // lookup allowed): the common start of Login and RegisterAcc.
    void StartAttempt();
    void DropConnection();
    void ResetLoginState();
    // Opens the transport to FServer:FPort with a clean send state.
    void OpenTransport(bool SrvQuery);
    void Reconnect();
    void TimerConnectTick();
    // The attempt took longer than LoginTimeoutMs.
    void TimerLoginTick();
    // Ends the contact-list requests the server did not answer.
    void AbandonRequests();
    // Ends the attempt the engine did not end itself: once, as OnLoginFailed.
    void ReportFailure(const std::u16string& Msg);
    void SendBex(uint16_t BexType, uint16_t BexSub, TBytes Data, uint32_t ReqID, bool SendNow);
    // Sends a packet built in place (KAVRO_HEADER_LEN octets of room, then
    // the body): written as it stands when nothing waits before it,
    // otherwise queued like SendBex(..., SendNow = true).
    void SendBuiltBex(uint16_t BexType, uint16_t BexSub, char* Packet, size_t Size, uint32_t ReqID);
    // More than MaxSendQueue octets would wait: the queue is dropped and the
    // session ends with a failure.
    void SendQueueOverflow();
    // The message packet from either form of the text (Utf16 when Utf8 is
    // null).
    void SendIMPacket(std::u16string_view Account, const std::string_view* Utf8, std::u16string_view Utf16,
                      uint32_t MsgUniqID, uint32_t TranspID, bool AckRequired);
    uint32_t NextSeq();
    void ClearSendList();
    void ExtractPackets();
    void DispatchPacket(const TKavroPacketView& Header);
    void LogPacket(const TKavroHeader& Header, bool Incoming);
    void SetCurrentIP();

    // COM family (kavro_proto_com.cpp).
    bool RegistrationMode() const { return FRegReply && !FRegReply->NewAcc.empty(); }
    // Ends the attempt without a failure event of the socket.
    void EndAttempt();
    // Ends the attempt and reconnects to Host:Port after the reconnect delay.
    void Redirect(const std::u16string& Host, uint32_t Port);
    // Result code ResCode with empty account-name rules.
    void ResetRegResult(uint16_t ResCode);
    void SendHello();
    void SendLoginMD5(const TBytes& Key);
    void SendLoginPlain();
    void SendRegRequest();
    void ParseSupBexs(std::string_view Data);
    void ParseBexVers(std::string_view Data);
    void DoLogin();
    void FinishRegistration();
    void HandleBexCOM(const TKavroPacketView& Header);
    void HandleHelloReply(const TKavroPacketView& Header);
    void HandleLoginReply(const TKavroPacketView& Header);

    // Contact-list family (kavro_proto_cl.cpp).
    void HandleBexCL(const TKavroPacketView& Header);

    // Presence family (kavro_proto_pres.cpp).
    void HandleBexPRES(const TKavroPacketView& Header);

    // Instant-message family (kavro_proto_im.cpp).
    void HandleBexIM(const TKavroPacketView& Header);
    void HandleMsgIn(std::string_view Body);
    // The engine's message record, every field as a new one holds it, for
    // an inbound message or report; a record of its own (in Own) while the
    // engine's is being raised (a handler that makes the engine receive).
    TKavroMsg& TakeMsgRecord(std::unique_ptr<TKavroMsg>& Own);
    // Raises Handler with a record from TakeMsgRecord.
    void RaiseMsgRecord(const TOnMsgRcvd& Handler, TKavroMsg& Msg, bool Own);

    // User-directory family (kavro_proto_ud.cpp).
    void HandleBexUD(const TKavroPacketView& Header);
    // The directory state, created on first use.
    TDirectoryState& Directory();

    // Transports family (kavro_proto_tp.cpp).
    void HandleBexTP(const TKavroPacketView& Header);
    // Avatar family (kavro_proto_ua.cpp).
    void HandleBexUA(const TKavroPacketView& Header);

    // File-transfer family (kavro_proto_ft.cpp).
    void HandleBexFT(const TKavroPacketView& Header);

    // Raises a handler; returns false when the engine was destroyed by it.
    template <class Fn, class... Args>
    bool Raise(const Fn& Handler, Args&&... A) {
        if (!Handler) return true;
        const sys::TLifeWatch watch = FLife.Watch();
        Fn copy = Handler;  // the handler may reassign itself
        copy(std::forward<Args>(A)...);
        return !watch.Ended();
    }

    std::unique_ptr<TKavroTransport> FTransport;
    // True between TransportConnected and the end of that connection: only
    // then does the send queue reach the transport.
    bool FTransportReady = false;
    std::unique_ptr<TKavroLogger> FLogger;
    // The logger's records, created with the logger: an engine without one
    // carries none of them.
    struct TLogRecords {
        TProtoLogInfo Info;
        TProtoLogData Data;
        TBytes Packet;  // the logged copy of a packet (passwords masked)
    };
    std::unique_ptr<TLogRecords> FLog;
    std::vector<TKavroHeader> FListSend;
    size_t FListSendBytes = 0;  // octets the queued packets take on the wire
    size_t FMaxSendQueue = size_t{4} << 20;
    bool FSendBusy = false;
    TBestTimer FTimerConnect;
    TBestTimer FTimerLogin;
    uint32_t FLoginTimeoutMs = 60000;
    uint8_t FConnectState = CONNECT_STATE_OFFLINE;
    bool FWasConnected = false;
    std::u16string FPort;
    std::u16string FServer;
    std::u16string FAccount;
    TBytes FAccPassHash;
    std::u16string FPassenc;
    // The proxy's texts, created when one is first set: a session without a
    // proxy carries none.
    struct TProxyTexts {
        std::u16string Host, Port, User, Pass;
    };
    const std::u16string& ProxyText(std::u16string TProxyTexts::*Field) const;
    void SetProxyText(std::u16string TProxyTexts::*Field, std::u16string Value);
    std::unique_ptr<TProxyTexts> FProxyTexts;
    uint8_t FProxyType = 0;
    TBytes FCaps;
    TPacketBuffer FPktBuf;
    TBytes FCookie;
    bool FTrigger_Sock = false;
    bool FSecureConnect = false;
    bool FPlainLoginNeedsTls = false;
    bool FLoginKeySeen = false;  // the login went out on this connection
    uint32_t FSeq = 0;
    uint32_t FOfflineMsgCount = 0;
    uint32_t FOffAuthCount = 0;
    TBytes FAvatarHash;
    // The registration record, created when first needed (RegReply): a
    // session that never registers an account carries none.
    TKavroRegReply& RegReply();
    std::unique_ptr<TKavroRegReply> FRegReply;
    std::u16string FRegSrvKey;
    std::u16string FClientName;
    uint16_t FClientVerMaj = 0, FClientVerMin = 0, FClientVerRel = 0, FClientVerBuild = 0;
    uint16_t FClientType = 0;
    uint32_t FStatus = 0;
    std::u16string FStatusName;
    uint32_t FAdditStPicNum = 0;
    std::u16string FAdditStPicDesc;
    bool FWasXstatus = false;
    // What only the user-directory family needs (own-details cache, staged
    // update, pending secure update): created on first use, so that an
    // engine that never uses the family does not carry it.
    std::unique_ptr<TDirectoryState> FDirectory;
    uint32_t FPingTime = 0;
    uint16_t FClientLang = 0;
    std::u16string FClientOS, FClientHost, FClientDesc;
    uint32_t FClientFlags = 0;
    uint32_t FMicroKavro = 0;

    // The record of inbound messages and reports, created with the first
    // one and reused (its text keeps a small capacity), and whether it is
    // being raised.
    std::unique_ptr<TKavroMsg> FMsgIn;
    bool FMsgInBusy = false;

    // Ends when the engine is destroyed; checked after every handler.
    sys::TLifetime FLife;
};

}  // namespace kavro
