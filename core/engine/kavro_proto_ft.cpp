// TKavroClient: the file-transfer signalling family: offers, replies and
// control messages between two users, and the family's parameters.
//
// The engine moves no file data and keeps no table of transfers: it frames
// what the host hands over and passes on what the server relays. The
// addresses and ports a received message names come from the other user:
// a host treats them as untrusted input (it checks them before connecting
// anywhere, and never lets them choose a local path).
#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

void AppendDWordTLD(TBytes& Out, uint32_t Type, uint32_t Value) {
    AppendDWord(Out, Type);
    AppendDWord(Out, 4);
    AppendDWord(Out, Value);
}

void AppendWordTLD(TBytes& Out, uint32_t Type, uint16_t Value) {
    AppendDWord(Out, Type);
    AppendDWord(Out, 2);
    AppendWord(Out, Value);
}

// 64-bit values go out high half first.
void AppendQWordTLD(TBytes& Out, uint32_t Type, int64_t Value) {
    AppendDWord(Out, Type);
    AppendDWord(Out, 8);
    AppendQWord(Out, static_cast<uint64_t>(Value));
}

}  // namespace

// ---- senders -----------------------------------------------------------------
//
// Like every other sender of the engine, these send only while logged in:
// outside a session the message would reach a closed socket or go out ahead
// of the hello.

void TKavroClient::SendFile(const TFileMsg& FileMsg) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_FT_FILE_OFFER_ACCOUNT, Utf16ToUtf8(FileMsg.Account));
    AppendQWordTLD(body, TLD_FT_FILE_OFFER_TRANSFER_ID, FileMsg.FtUniqID);
    AppendDWordTLD(body, TLD_FT_FILE_OFFER_FILES_COUNT, FileMsg.FilesCount);
    AppendQWordTLD(body, TLD_FT_FILE_OFFER_FILES_SIZE, FileMsg.FilesSize);
    AppendTLD(body, TLD_FT_FILE_OFFER_FILE_NAME, Utf16ToUtf8(FileMsg.FileName));
    if (!FileMsg.ClientIP.empty()) {  // address and port go together
        AppendTLD(body, TLD_FT_FILE_OFFER_CLIENT_IP, Utf16ToUtf8(FileMsg.ClientIP));
        AppendDWordTLD(body, TLD_FT_FILE_OFFER_CLIENT_PORT, FileMsg.ClientPort);
    }
    if (!FileMsg.ProxyHost.empty()) {
        AppendTLD(body, TLD_FT_FILE_OFFER_PROXY_HOST, Utf16ToUtf8(FileMsg.ProxyHost));
        AppendDWordTLD(body, TLD_FT_FILE_OFFER_PROXY_PORT, FileMsg.ProxytPort);
    }
    SendBex(BEX_FT, BEX_FT_FILE_OFFER, std::move(body), FileMsg.ReqID, true);
}

void TKavroClient::SendFileReply(const TFileMsg& FileMsg) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_FT_FILE_REPLY_ACCOUNT, Utf16ToUtf8(FileMsg.Account));
    AppendQWordTLD(body, TLD_FT_FILE_REPLY_TRANSFER_ID, FileMsg.FtUniqID);
    AppendWordTLD(body, TLD_FT_FILE_REPLY_CODE, FileMsg.Code);
    if (!FileMsg.ClientIP.empty()) {
        AppendTLD(body, TLD_FT_FILE_REPLY_CLIENT_IP, Utf16ToUtf8(FileMsg.ClientIP));
        AppendDWordTLD(body, TLD_FT_FILE_REPLY_CLIENT_PORT, FileMsg.ClientPort);
    }
    SendBex(BEX_FT, BEX_FT_FILE_REPLY, std::move(body), FileMsg.ReqID, true);
}

void TKavroClient::SendFileCtrl(const TFileMsg& FileMsg) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_FT_FILE_CTRL_ACCOUNT, Utf16ToUtf8(FileMsg.Account));
    AppendQWordTLD(body, TLD_FT_FILE_CTRL_TRANSFER_ID, FileMsg.FtUniqID);
    AppendWordTLD(body, TLD_FT_FILE_CTRL_CODE, FileMsg.Code);
    SendBex(BEX_FT, BEX_FT_FILE_CTRL, std::move(body), FileMsg.ReqID, true);
}

// ---- handler -------------------------------------------------------------------

void TKavroClient::HandleBexFT(const TKavroPacketView& Header) {
    std::string_view body = Header.Data;
    uint32_t type, len;
    // Each received message starts from zero; the header's request id is
    // not copied into it.
    TFileMsg msg;
    switch (Header.BexSub) {
        case BEX_FT_PARAMS_REPLY: {
            // Not zeroed first: a value the reply leaves out keeps what it was.
            TFileTransferParams& params = KavroInfo.KavroParams.BEX_FT_PARAMS;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_FT_PARAMS_REPLY_MAX_ACCOUNT_LEN: params.MaxAccountNameLen = ReadDWord(body, len); break;
                    case TLD_FT_PARAMS_REPLY_MAX_HOST_LEN: params.MaxHostIPLen = ReadDWord(body, len); break;
                    case TLD_FT_PARAMS_REPLY_MAX_FILE_NAME_LEN: params.MaxFileNameLen = ReadDWord(body, len); break;
                    case TLD_FT_PARAMS_REPLY_MAX_FILE_PATH_LEN: params.MaxFilePathLen = ReadDWord(body, len); break;
                    case TLD_FT_PARAMS_REPLY_ENABLED: params.FileTransferEnabled = ReadBool(body, len); break;
                    case TLD_FT_PARAMS_REPLY_PROXIED: params.FTProxiedEnabled = ReadBool(body, len); break;
                    case TLD_FT_PARAMS_REPLY_PROXY_HOST: params.FTProxyHost = ReadUtf8(body, len); break;
                    case TLD_FT_PARAMS_REPLY_PROXY_PORT: params.FTProxyPort = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            break;  // no event
        }
        case BEX_FT_FILE_OFFER:
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_FT_FILE_OFFER_ACCOUNT: msg.Account = ReadUtf8(body, len); break;
                    case TLD_FT_FILE_OFFER_TRANSFER_ID:
                        msg.FtUniqID = static_cast<int64_t>(ReadQWord(body, len));
                        break;
                    case TLD_FT_FILE_OFFER_FILES_COUNT: msg.FilesCount = ReadDWord(body, len); break;
                    case TLD_FT_FILE_OFFER_FILES_SIZE:
                        msg.FilesSize = static_cast<int64_t>(ReadQWord(body, len));
                        break;
                    case TLD_FT_FILE_OFFER_FILE_NAME: msg.FileName = ReadUtf8(body, len); break;
                    case TLD_FT_FILE_OFFER_CLIENT_IP: msg.ClientIP = ReadUtf8(body, len); break;
                    case TLD_FT_FILE_OFFER_CLIENT_PORT: msg.ClientPort = ReadDWord(body, len); break;
                    case TLD_FT_FILE_OFFER_PROXY_HOST: msg.ProxyHost = ReadUtf8(body, len); break;
                    case TLD_FT_FILE_OFFER_PROXY_PORT: msg.ProxytPort = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnFileMsgRcvd, msg);
            break;
        case BEX_FT_FILE_REPLY:
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_FT_FILE_REPLY_ACCOUNT: msg.Account = ReadUtf8(body, len); break;
                    case TLD_FT_FILE_REPLY_TRANSFER_ID:
                        msg.FtUniqID = static_cast<int64_t>(ReadQWord(body, len));
                        break;
                    case TLD_FT_FILE_REPLY_CODE: msg.Code = ReadWord(body, len); break;
                    case TLD_FT_FILE_REPLY_CLIENT_IP: msg.ClientIP = ReadUtf8(body, len); break;
                    case TLD_FT_FILE_REPLY_CLIENT_PORT: msg.ClientPort = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnFileMsgReply, msg);
            break;
        case BEX_FT_FILE_CTRL:
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_FT_FILE_CTRL_ACCOUNT: msg.Account = ReadUtf8(body, len); break;
                    case TLD_FT_FILE_CTRL_TRANSFER_ID: msg.FtUniqID = static_cast<int64_t>(ReadQWord(body, len)); break;
                    case TLD_FT_FILE_CTRL_CODE: msg.Code = ReadWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnFileCtrlMsg, msg);
            break;
        default: break;  // subtypes only a client sends, and unknown ones
    }
}

}  // namespace kavro
