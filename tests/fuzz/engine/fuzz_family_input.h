// Shared by the family handler fuzz targets: an engine that has just logged
// in over an in-memory connection (what it sends is written there, so an
// input stays logged in while the engine answers), and the cutting of fuzz
// input into packets of one family.
//
// Input layout: two octets of options (TakeActions), then records of
//   [sub: 1][request id: 1][length: 2, big-endian][body: length]
// (NextRecord) or of [sub: 1][length: 2][body] (CutPackets), each of which
// becomes one packet of the family; a record cut short by the end of the
// input keeps the octets that are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/support/memory_transport.h"
#include "tests/support/packets.h"

namespace kavro::fuzz {

// One packet taken from the front of Input.
struct TFamilyRecord {
    uint16_t Sub = 0;
    uint32_t ReqID = 0;
    std::string_view Body;
};

inline bool NextRecord(std::string_view& Input, TFamilyRecord& Out) {
    if (Input.size() < 4) return false;
    Out.Sub = static_cast<uint8_t>(Input[0]);
    Out.ReqID = static_cast<uint8_t>(Input[1]);
    const size_t len = (static_cast<size_t>(static_cast<uint8_t>(Input[2])) << 8) | static_cast<uint8_t>(Input[3]);
    Input.remove_prefix(4);
    Out.Body = Input.substr(0, len);
    Input.remove_prefix(Out.Body.size());
    return true;
}

// What the handlers of a family target do, chosen by the first two octets
// of an input: octet 0 bits 0-1 the mode, bit 2 one read per packet instead
// of all packets in one read; octet 1 the event N at which MODE_LOGOFF and
// MODE_DESTROY act.
enum TFuzzMode : uint8_t { MODE_NONE = 0, MODE_SEND = 1, MODE_LOGOFF = 2, MODE_DESTROY = 3 };

struct TFuzzActions {
    TFuzzMode Mode = MODE_NONE;
    bool PerPacket = false;
    int ActAt = 0;
    int Events = 0;

    // Counts one event. MODE_SEND calls Send (the target's calls back into
    // the engine) at every event; at event ActAt MODE_LOGOFF logs off and
    // MODE_DESTROY destroys the engine from inside its handler.
    template <class FSend>
    void Act(std::unique_ptr<TKavroClient>& Engine, FSend&& Send) {
        ++Events;
        if (Mode == MODE_SEND) {
            Send();
        } else if (Events == ActAt) {
            if (Mode == MODE_LOGOFF)
                Engine->Logoff();
            else if (Mode == MODE_DESTROY)
                Engine.reset();
        }
    }
};

// Takes the two option octets from the front of Input (which holds two at
// least).
inline TFuzzActions TakeActions(std::string_view& Input) {
    TFuzzActions a;
    a.Mode = static_cast<TFuzzMode>(static_cast<uint8_t>(Input[0]) & 3);
    a.PerPacket = (static_cast<uint8_t>(Input[0]) & 4) != 0;
    a.ActAt = static_cast<uint8_t>(Input[1]);
    Input.remove_prefix(2);
    return a;
}

// The octets of one packet as the server sends it.
inline std::string PacketOf(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body) {
    return test::RawPacket(BexType, BexSub, ReqID, Body);
}

// Hands Octets to the engine as received data (the one way in). The engine
// may be destroyed by a handler meanwhile.
inline void Feed(TKavroClient& Engine, std::string_view Octets) { Engine.TransportReceived(Octets); }

// Packets of family BexType cut from records without a request id,
//   [sub: 1][length: 2, big-endian][body: length]
// (a record cut short keeps what is there). LargestBody: the largest body,
// which bounds what any record handed to a handler may hold.
inline std::vector<std::string> CutPackets(std::string_view Input, uint16_t BexType, size_t& LargestBody) {
    std::vector<std::string> packets;
    LargestBody = 0;
    while (Input.size() >= 3) {
        const uint16_t sub = static_cast<uint8_t>(Input[0]);
        const size_t len = (static_cast<size_t>(static_cast<uint8_t>(Input[1])) << 8) | static_cast<uint8_t>(Input[2]);
        Input.remove_prefix(3);
        const std::string_view body = Input.substr(0, len);
        Input.remove_prefix(body.size());
        if (body.size() > LargestBody) LargestBody = body.size();
        packets.push_back(PacketOf(BexType, sub, 0, body));
    }
    return packets;
}

// Hands Packets to Engine, each in a read of its own or all in one read;
// stops when a handler destroyed the engine.
inline void FeedPackets(std::unique_ptr<TKavroClient>& Engine, const std::vector<std::string>& Packets,
                        bool PerPacket) {
    if (PerPacket) {
        for (const std::string& p : Packets)
            if (Engine) Feed(*Engine, p);
        return;
    }
    std::string all;
    for (const std::string& p : Packets) all += p;
    if (Engine) Feed(*Engine, all);
}

// A new engine on an in-memory connection, logged in through the hello, the
// MD5 login and a login reply announcing every family (30 subtypes each)
// and presence version 1.5. What it writes is kept in a buffer that the
// input cannot grow beyond its own size many times over.
inline std::unique_ptr<TKavroClient> LoggedInEngine() {
    auto link = std::make_shared<test::TMemoryLink>();
    auto engine = std::make_unique<TKavroClient>(std::make_unique<test::TMemoryTransport>(link));
    engine->SetMaxPacketBody(1 << 20);
    engine->SetLoginServer(u"fuzz.test");
    engine->SetLoginPort(u"5190");
    engine->SetLoginAccount(u"fuzz");
    engine->LoginPassword(u"fuzz", u"password");
    engine->Login();  // connects at once and writes the hello
    Feed(*engine, PacketOf(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, "0123456789abcdef")));
    std::string families;
    for (uint16_t t = 1; t <= 8; ++t) families += PackWord(t) + PackWord(30);
    const std::string versions = PackWord(BEX_PRES) + PackWord(1) + PackWord(1) + PackWord(5);
    Feed(*engine, PacketOf(BEX_COM, BEX_COM_LOGIN_REPLY, 0, MakeTLD(2, families) + MakeTLD(8, versions)));
    return engine;
}

}  // namespace kavro::fuzz
