// TKavroClient: the avatar family: setting the account's own avatar from a
// file, fetching other users' avatars by hash, and the family's limit and
// the own avatar hash the server reports.
//
// The engine never looks inside a picture: it reads the file the host
// names, checks its size and ships the octets; fetched pictures go to the
// host as octets.
#include "core/engine/u_kavro_proto.h"
#include "core/sys/small_file.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"

namespace kavro {
namespace {

// Result codes reported when the server's reply leaves its result out.
constexpr uint16_t kAvatarReplyNoResult = 1;
constexpr uint16_t kAvatarSetReplyNoResult = 3;

void AppendTranspID(TBytes& Out, uint32_t TranspID) {
    if (TranspID == 0) return;
    AppendDWord(Out, TLD_TRANSP_ID);
    AppendDWord(Out, 4);
    AppendDWord(Out, TranspID);
}

}  // namespace

// ---- senders -----------------------------------------------------------------

bool TKavroClient::SetAvatar(std::u16string_view FileName, std::u16string_view Hash, uint32_t TranspID, uint32_t ReqID,
                             bool Clear) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return false;
    TBytes body;
    if (Clear) {
        AppendTLD(body, TLD_UA_AVATAR_SET_HASH, {});  // an empty hash removes the avatar
        AppendTranspID(body, TranspID);
        SendBex(BEX_UA, BEX_UA_AVATAR_SET, std::move(body), ReqID, true);
        return true;
    }
    // Refuses what is not a regular file (a FIFO or device would block the
    // loop) and never reads more than the limit + 1 octets.
    TBytes picture;
    if (sys::ReadSmallFile(FileName, kMaxAvatarFileSize, picture) != sys::TSmallFileResult::Ok) return false;
    const TBytes hash = HexToBytes(Hash);  // odd length: no octets
    body.reserve(3 * 8 + hash.size() + picture.size() + 4);
    AppendTLD(body, TLD_UA_AVATAR_SET_HASH, hash);
    AppendTLD(body, TLD_UA_AVATAR_SET_PICTURE, picture);
    AppendTranspID(body, TranspID);
    SendBex(BEX_UA, BEX_UA_AVATAR_SET, std::move(body), ReqID, true);
    return true;
}

// Sends only while logged in, like every other sender of the engine: outside
// a session the request would reach a closed socket or go out ahead of the
// hello.
void TKavroClient::GetAvatar(std::string_view UserAvatarHash, uint32_t TranspID, uint32_t ReqID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_UA_AVATAR_REQ_HASH, UserAvatarHash);
    AppendTranspID(body, TranspID);
    SendBex(BEX_UA, BEX_UA_AVATAR_REQ, std::move(body), ReqID, true);
}

// ---- handler -------------------------------------------------------------------

void TKavroClient::HandleBexUA(const TKavroPacketView& Header) {
    std::string_view body = Header.Data;
    uint32_t type, len;
    switch (Header.BexSub) {
        case BEX_UA_PARAMS_REPLY: {
            // The own hash is what this reply says, nothing when it says none;
            // the limit keeps its value when left out.
            FAvatarHash.clear();
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_UA_PARAMS_REPLY_MAX_SIZE:
                        KavroInfo.KavroParams.BEX_UA_PARAMS.MaxAvatarFileSize = ReadDWord(body, len);
                        break;
                    case TLD_UA_PARAMS_REPLY_HASH: FAvatarHash = ReadRaw(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnUAParams, *this);
            break;
        }
        case BEX_UA_AVATAR_REPLY: {
            uint16_t result = kAvatarReplyNoResult;
            std::string_view hash, picture;
            uint32_t transp = 0;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_UA_AVATAR_REPLY_RESULT: result = ReadWord(body, len); break;
                    case TLD_UA_AVATAR_REPLY_HASH: hash = ReadView(body, len); break;
                    case TLD_UA_AVATAR_REPLY_PICTURE: picture = ReadView(body, len); break;
                    case TLD_TRANSP_ID: transp = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnAvatarReply, result, TBytes(hash), TBytes(picture), transp, Header.ReqID);
            break;
        }
        case BEX_UA_AVATAR_SET_REPLY: {
            uint16_t result = kAvatarSetReplyNoResult;
            uint32_t transp = 0;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_UA_AVATAR_SET_REPLY_RESULT: result = ReadWord(body, len); break;
                    case TLD_TRANSP_ID: transp = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnAvatarAck, result, transp, Header.ReqID);
            break;
        }
        default: break;  // subtypes only a client sends, and unknown ones
    }
}

}  // namespace kavro
