// UA family of the reference server: the account's avatar kept by hash in
// the server's store, pictures handed to any account that names a hash.
//
// The server checks the hash a client announces against the picture (MD5)
// instead of trusting it: a picture is found under its own hash only, so no
// account can place a picture under the hash of someone else's avatar.
#include "core/wire/u_kavro_codes.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

std::string Tag(const TServerConn& C) { return "#" + std::to_string(C.Id()) + " " + C.Account->Name + ": "; }

TBytes ResultBody(uint16_t Result) { return MakeTLD(TLD_UA_AVATAR_SET_REPLY_RESULT, PackWord(Result)); }

}  // namespace

void TUaHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    switch (P.BexSub) {
        case BEX_UA_PARAMS_REQ: {
            TBytes out = MakeTLD(TLD_UA_PARAMS_REPLY_MAX_SIZE, PackDWord(server_.Options().MaxAvatarBytes));
            if (!C.Account->AvatarHash.empty()) AppendTLD(out, TLD_UA_PARAMS_REPLY_HASH, C.Account->AvatarHash);
            C.Send(BEX_UA, BEX_UA_PARAMS_REPLY, P.ReqID, out);
            return;
        }
        case BEX_UA_AVATAR_REQ: {
            std::string_view hash;
            uint32_t transp = 0;
            while (NextTLD(body, type, len)) {
                if (type == TLD_UA_AVATAR_REQ_HASH)
                    hash = ReadView(body, len);
                else if (type == TLD_TRANSP_ID)
                    transp = ReadDWord(body, len);
                else
                    Skip(body, len);
            }
            const TBytes* picture = transp == 0 ? server_.Avatars().Find(hash) : nullptr;
            TBytes out = MakeTLD(TLD_UA_AVATAR_REPLY_RESULT, PackWord(picture ? kUaOk : kUaNotFound));
            AppendTLD(out, TLD_UA_AVATAR_REPLY_HASH, hash);
            if (picture) AppendTLD(out, TLD_UA_AVATAR_REPLY_PICTURE, *picture);
            if (transp != 0) AppendTLD(out, TLD_TRANSP_ID, PackDWord(transp));
            C.Send(BEX_UA, BEX_UA_AVATAR_REPLY, P.ReqID, out);
            return;
        }
        case BEX_UA_AVATAR_SET: Set(C, P); return;
        default: return;
    }
}

void TUaHandler::Set(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view hash, picture;
    bool hasHash = false;
    uint32_t transp = 0;
    while (NextTLD(body, type, len)) {
        if (type == TLD_UA_AVATAR_SET_HASH) {
            hash = ReadView(body, len);
            hasHash = true;
        } else if (type == TLD_UA_AVATAR_SET_PICTURE) {
            picture = ReadView(body, len);
        } else if (type == TLD_TRANSP_ID) {
            transp = ReadDWord(body, len);
        } else {
            Skip(body, len);
        }
    }
    TAccount& a = *C.Account;
    uint16_t result = kUaOk;
    if (transp != 0) {
        result = kUaNoTransport;
    } else if (hasHash && hash.empty()) {  // remove the avatar
        server_.Avatars().Release(a.AvatarHash);
        a.AvatarHash.clear();
    } else if (picture.empty() || picture.size() > server_.Options().MaxAvatarBytes) {
        result = kUaTooLarge;
    } else if (hash != TAvatarStore::HashOf(picture)) {
        result = kUaBadHash;
    } else if (hash != a.AvatarHash) {
        switch (server_.Avatars().Acquire(picture)) {
            case TAvatarStore::TPut::Ok:
                server_.Avatars().Release(a.AvatarHash);
                a.AvatarHash.assign(hash);
                break;
            case TAvatarStore::TPut::TooLarge: result = kUaTooLarge; break;
            case TAvatarStore::TPut::Full: result = kUaStoreFull; break;
        }
    }
    TBytes out = ResultBody(result);
    if (transp != 0) AppendTLD(out, TLD_TRANSP_ID, PackDWord(transp));
    C.Send(BEX_UA, BEX_UA_AVATAR_SET_REPLY, P.ReqID, out);
    server_.Log(Tag(C) + (result != kUaOk        ? "avatar refused (" + std::to_string(result) + ")"
                          : a.AvatarHash.empty() ? "avatar cleared"
                                                 : "avatar set"));
    // Contacts learn the new hash the one way the protocol has: the presence
    // report carries it.
    if (result == kUaOk && C.Pres.Active) server_.Pres().Broadcast(C);
}

}  // namespace kavro::server
