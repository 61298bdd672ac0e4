// Shared by the instant-message receive benchmark and its one-pass program:
// a stream of inbound messages, a logged-in engine on an in-memory
// connection that receives it through its one receive call, and a plain
// parser to compare it with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/support/memory_transport.h"
#include "tests/support/packets.h"

namespace kavro::bench {

// Octets per read, as the connection socket delivers them.
inline constexpr size_t kImReadSize = 16384;

// N inbound messages from "bob", each with an identifier, type 1 and 100
// octets of text: 160 octets per packet.
inline std::string ImStream(size_t N) {
    std::string body;
    AppendTLD(body, 1, "bob");
    AppendTLD(body, 2, PackDWord(7));
    AppendTLD(body, 3, PackDWord(1));
    AppendTLD(body, 4, std::string(100, 'm'));
    std::string out;
    out.reserve(N * (KAVRO_HEADER_LEN + body.size()));
    for (size_t i = 0; i < N; ++i) out += test::RawPacket(BEX_IM, BEX_IM_MSG_IN, 0, body, static_cast<uint32_t>(i));
    return out;
}

// An engine in the logged-in state (connected in memory, fed a successful
// login reply) that counts the messages it raises and the text octets in
// them.
struct TImEngine {
    std::unique_ptr<TKavroClient> engine =
        std::make_unique<TKavroClient>(std::make_unique<test::TMemoryTransport>(std::make_shared<test::TMemoryLink>()));
    size_t messages = 0;
    size_t octets = 0;

    TImEngine() {
        engine->OnMsgRcvd = [this](const TKavroMsg& m) {
            ++messages;
            octets += m.Data.size();
        };
        engine->SetLoginServer(u"bench.test");
        engine->Login();  // connected at once
        Receive(test::RawPacket(BEX_COM, BEX_COM_LOGIN_REPLY, 0,
                                MakeTLD(2, PackWord(BEX_COM) + PackWord(9) + PackWord(BEX_IM) + PackWord(12))));
    }

    // What the transport does with one read.
    void Receive(std::string_view Octets) { engine->TransportReceived(Octets); }
};

// The plain parser: keeps a buffer, cuts packets by their header, builds one
// message record per packet with the same readers and hands it to a plain
// function. No engine, no events, no dispatch.
struct TPlainImParser {
    std::string buf;
    size_t off = 0;
    size_t messages = 0;
    size_t octets = 0;

    void Take(const TKavroMsg& M) {
        ++messages;
        octets += M.Data.size();
    }

    void Receive(std::string_view Octets) {
        buf.erase(0, off);
        off = 0;
        buf.append(Octets);
        TKavroPacketView p;
        while (ParseHeader(std::string_view(buf).substr(off), p)) {
            off += KAVRO_HEADER_LEN + p.DataLen;
            if (p.BexType != BEX_IM || p.BexSub != BEX_IM_MSG_IN) continue;
            TKavroMsg m;
            std::string_view body = p.Data;
            uint32_t type, len;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case 1: m.Account = ReadUtf8(body, len); break;
                    case 2: m.UniqID = ReadDWord(body, len); break;
                    case 3: m.MsgType = ReadDWord(body, len); break;
                    case 4: m.Data = ReadRaw(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Take(m);
        }
    }
};

// Hands Stream to Sink in reads of kImReadSize octets.
template <class Sink>
void FeedInReads(Sink& S, std::string_view Stream) {
    for (size_t at = 0; at < Stream.size(); at += kImReadSize) S.Receive(Stream.substr(at, kImReadSize));
}

}  // namespace kavro::bench
