// TKavroApiCore: the session wiring shared by the two API objects (the
// kavrolib object and the COM automation object of kavro_ax). It owns one
// protocol engine and its 1000 ms keep-alive tick, checks the host's calls,
// drives a login (family parameters, own presence, contact list, then the
// client identity, status and presence activation) and hands the engine's
// events to its face, which turns them into its own records and calls.
//
// A face (IKavroApiFace) is the binding to one kind of host: it reads the
// host's records into the plain values taken here and owns the reference
// count. The core decides everything else, so both deliverables refuse the
// same calls and raise the same events in the same order.
//
// Re-entrancy: the host may call any method from inside an event. The core
// counts the calls of its own on the stack (methods and engine handlers).
// When the face's last reference goes while such a call is open
// (ReleaseLast returns false), the session ends at once, no further event
// reaches the face, and the face's Destroy runs when the outermost of those
// calls returns. A Login made while another Login is on the stack is
// refused, and a Logoff made from inside a Login (from the ConnectionFailed
// of the attempt it abandons) ends the session that Login started.
//
// Everything runs on the creating thread; nothing here is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/engine/u_kavro_proto.h"
#include "lib/kavro_keep_alive.h"

namespace kavro::api {

// Interface version of both API objects (GetProtoIntfVer, MicroKavro).
constexpr uint32_t kProtoIntfVer = 1003;

constexpr int32_t kAccepted = 0;
constexpr int32_t kRefused = 1;

// A Login as the host asked for it, read from the face's records.
struct TLoginRequest {
    std::u16string Host;
    uint32_t Port = 0;
    std::u16string Account, Password;
    std::u16string ClientName;
    uint16_t ClientVerMaj = 0, ClientVerMin = 0, ClientVerRel = 0, ClientVerBuild = 0;
    uint16_t ClientType = 0, ClientLang = 0;
    uint32_t Status = 0;
    std::u16string StatusName;
};

// What the core raises to its face. Called only while the face has not been
// released, on the core's thread; the engine records are valid during the
// call. An exception thrown here is caught by the core.
class IKavroApiFace {
public:
    virtual void ConnectionFailed() = 0;
    virtual void LoginSuccess() = 0;
    // Mapped code 1 to 4.
    virtual void LoginFailed(uint16_t Code) = 0;
    virtual void ServerBye(uint16_t Code) = 0;
    virtual void MsgReceived(const TKavroMsg& Msg) = 0;
    virtual void MsgAckRcvd(const TKavroMsg& Msg) = 0;
    // AuthType 1, 2 or 3 only.
    virtual void AuthMsgRcvd(const TKavroAuthMsg& Auth) = 0;
    // The face was released inside a call of the core and that call has now
    // returned: free the face (and with it the core). Nothing of the core is
    // used after this returns.
    virtual void Destroy() = 0;

protected:
    ~IKavroApiFace() = default;
};

class TKavroApiCore {
public:
    // Creates the engine (no packet logger, MicroKavro 1003), wires its
    // events and creates the disabled keep-alive timer. Throws
    // std::bad_alloc.
    explicit TKavroApiCore(IKavroApiFace& Face);
    // Stops the timer, logs the engine off and frees it.
    ~TKavroApiCore();
    TKavroApiCore(const TKavroApiCore&) = delete;
    TKavroApiCore& operator=(const TKavroApiCore&) = delete;

    // The face's last reference went: true when it may be freed now; false
    // when a call of the core is on the stack, in which case the session
    // ends here and the face's Destroy follows when that call returns.
    bool ReleaseLast();
    // The face was released: every call is refused, no event is raised.
    bool Finished() const { return FFinished; }
    // Logged in (engine state 2).
    bool IsConnected() const;
    // A call of the core is on the stack (a method, or an engine event the
    // host is handling).
    bool InCall() const { return FCallDepth > 0; }

    // The methods of both interfaces; kAccepted or kRefused.
    int32_t Login(const TLoginRequest& Request);
    int32_t Logoff();
    int32_t ChangeStatus(uint32_t Status, const std::u16string& StatusName);
    int32_t SendMsg(std::u16string_view Account, std::u16string_view MsgText, uint32_t MsgUniqID, uint32_t TranspID,
                    bool AckRequired);
    int32_t SendMsgAck(const std::u16string& Account, uint32_t MsgUniqID, uint32_t TranspID);
    int32_t SendAuthReq(const std::u16string& Account, const std::u16string& ReasonText, uint32_t TranspID);
    int32_t SendAuthReply(const std::u16string& Account, uint16_t ReplyCode, uint32_t TranspID);
    int32_t SendAuthRevoke(const std::u16string& Account, const std::u16string& ReasonText, uint32_t TranspID);

    // For test builds: the keep-alive handler at once, the engine's idle
    // counter, and whether the timer runs.
    void KeepAliveTick() { IcsTimerTick(); }
    uint32_t PingTime() const;
    void SetPingTime(uint32_t Value);
    bool KeepAliveEnabled() const { return FIcsTimer.Enabled(); }

    // Status values from 11 to 0x7FFFFFFF are refused.
    static bool StatusRefused(uint32_t Status) { return Status >= 11 && Status <= 0x7FFFFFFF; }

private:
    // Marks one call of the core on the stack; the outermost one destroys
    // the face when it was released while calls were open.
    class TCallScope {
    public:
        explicit TCallScope(TKavroApiCore& Core) : FCore(Core) { ++FCore.FCallDepth; }
        ~TCallScope();
        TCallScope(const TCallScope&) = delete;
        TCallScope& operator=(const TCallScope&) = delete;

    private:
        TKavroApiCore& FCore;
    };

    void IcsTimerTick();
    // Engine event handlers.
    void KavroLogin();
    void KavroLoginFailed(uint32_t ErrCode, const std::u16string& ErrText);
    void KavroServerBye(uint32_t ErrCode);
    void KavroContactListRcvd();
    void KavroMsgRcvd(const TKavroMsg& KavroMsg);
    void KavroMsgAck(const TKavroMsg& KavroMsg);
    void KavroAuthMsg(const TKavroAuthMsg& KavroAuthMsg);

    IKavroApiFace& FFace;
    TKeepAliveTick FIcsTimer;  // one timer of the thread for all its sessions
    std::unique_ptr<TKavroClient> KavroClient;

    int FCallDepth = 0;
    bool FFinished = false;
    bool FLoginActive = false;  // a Login call is on the stack
    uint32_t FLogoffCount = 0;  // Logoff calls so far
};

}  // namespace kavro::api
