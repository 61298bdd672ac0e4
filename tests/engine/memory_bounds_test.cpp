// Length and count fields from the network never make the library hold
// more than a multiple of the octets that actually arrived: a packet that
// announces a huge body, a contact list, a transport catalogue, a
// transport options block and a DNS answer that announce far more records or longer items than they
// carry. The program counts every allocation (tests/support/
// counting_allocator.cpp) and checks the highest mark while the input is
// handled against kPerOctet octets for each octet received plus a fixed
// allowance.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/u_kavro_tp.h"
#include "core/net/dns/dns_message.h"
#include "core/wire/u_im_utils.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/counting_allocator.h"

namespace kavro::enginetest {
namespace {

using net::DNS_CLASS_IN;
using net::DNS_TYPE_SRV;
using test::TPeakScope;

// What one octet received may cost at most: every record the parsers build
// (a contact-list item, a transport option, an SRV record) from the
// smallest entry the format allows, with the growth of the vectors that
// hold them. A count or length believed without checking costs thousands.
constexpr size_t kPerOctet = 64;
// Buffers of fixed size (the engine's first receive buffer, reply packets).
constexpr size_t kFixed = 64 * 1024;

// A packet header as the server sends it, announcing DataLen octets of
// body whatever follows.
std::string Header(uint16_t BexType, uint16_t BexSub, uint32_t DataLen) {
    TKavroHeader h = test::Packet(BexType, BexSub, 0, "");
    h.DataLen = DataLen;
    return PackPacket(h);
}

// A contact-list record: type contact, ids, the announced length of its
// properties, and the property octets that follow.
std::string ClRecord(uint32_t DataLen, const std::string& Props) {
    return PackWord(CL_ITEM_CONTACT) + PackDWord(7) + PackDWord(0) + PackDWord(DataLen) + Props;
}

// A contact-list reply packet carrying Blob.
std::string ClReply(const std::string& Blob) { return RawPacket(BEX_CL, BEX_CL_LIST_REPLY, 0, MakeTLD(1, Blob)); }

// A property announcing Len octets, followed by Have of them.
std::string ShortSTLD(uint16_t Type, uint16_t Len, size_t Have) {
    return PackWord(Type) + PackWord(Len) + std::string(Have, 'a');
}

// ---- DNS answers ----
const char* const kSrvName = "_kavro._tcp.example.test";
constexpr uint16_t kDnsId = 0x4242;

std::string DnsName(const std::string& Dotted) {
    std::string out;
    size_t at = 0;
    while (at <= Dotted.size()) {
        const size_t dot = std::min(Dotted.find('.', at), Dotted.size());
        out += static_cast<char>(dot - at);
        out += Dotted.substr(at, dot - at);
        at = dot + 1;
    }
    return out + '\0';
}

// Header (answer count AnswerCount), the question, then Answers.
std::string DnsAnswer(uint16_t AnswerCount, const std::string& Answers) {
    return PackWord(kDnsId) + PackWord(0x8180) + PackWord(1) + PackWord(AnswerCount) + PackWord(0) + PackWord(0) +
           DnsName(kSrvName) + PackWord(DNS_TYPE_SRV) + PackWord(DNS_CLASS_IN) + Answers;
}

// An SRV record whose owner name points at the question (offset 12) and
// whose target is Target (a name or a compression pointer).
std::string SrvRecord(const std::string& Target) {
    const std::string data = PackWord(1) + PackWord(1) + PackWord(5190) + Target;
    return std::string("\xC0\x0C", 2) + PackWord(DNS_TYPE_SRV) + PackWord(DNS_CLASS_IN) + PackDWord(60) +
           PackWord(static_cast<uint16_t>(data.size())) + data;
}

// Many records whose targets all point at one long name (a target made of
// four labels of 60 octets): compression lets each 19-octet record name a
// 240-octet host.
std::string AmplifiedSrvAnswer() {
    const std::string label(60, 'h');
    std::string first = SrvRecord(DnsName(label + "." + label + "." + label + "." + label));
    const size_t question = DnsAnswer(0, "").size();
    const size_t target = question + first.size() - (4 * 61 + 1);
    const std::string pointer = {static_cast<char>(0xC0 | (target >> 8)), static_cast<char>(target & 0xFF)};
    std::string records = first;
    uint16_t count = 1;
    while (records.size() < 60000) {
        records += SrvRecord(pointer);
        ++count;
    }
    return DnsAnswer(count, records);
}

struct TCase {
    const char* name;
    std::string input;                                              // the octets received
    std::function<void(TEngineFixture&, std::string_view)> handle;  // hands them to the library
};

void ToEngine(TEngineFixture& f, std::string_view Octets) { f.peer.SendRaw(Octets); }

std::vector<TCase> Cases() {
    const auto cl = [](TEngineFixture& f, std::string_view in) { ToEngine(f, in); };
    const auto options = [](TEngineFixture&, std::string_view in) {
        TTranspOptions out;
        ParseTranspOptions(in, out);
    };
    const auto dns = [](TEngineFixture&, std::string_view in) {
        const net::TDnsAnswer a = net::ParseSrvAnswer(in, kDnsId, kSrvName);
        (void)a;
    };
    const auto catalogue = [](TEngineFixture&, std::string_view in) {
        TKavroTP tp;
        tp.ParseTransportItems(in);
    };
    const std::string uuid(16, 'u');
    std::string manyEntries = PackDWord(0xFFFFFFFF);
    while (manyEntries.size() < 60000) manyEntries += uuid + PackDWord(0);  // the smallest entry
    std::string manyOptions = PackWord(0) + PackWord(0xFFFF);
    while (manyOptions.size() < 60000) manyOptions += PackWord(1) + "x";  // the smallest entry
    std::string manyItems = PackDWord(0xFFFFFFFF);
    while (manyItems.size() < 60000) manyItems += ClRecord(0, "");
    return {
        {"packet announcing 16 MiB - 1, 100 octets of it",
         Header(BEX_IM, BEX_IM_MSG_IN, TPacketBuffer::kDefaultMaxBody - 1) + std::string(100, 'x'), ToEngine},
        {"packet announcing 4 GiB", Header(BEX_IM, BEX_IM_MSG_IN, 0xFFFFFFFF) + std::string(100, 'x'), ToEngine},
        {"contact list announcing 2^32 - 1 records, one there",
         ClReply(PackDWord(0xFFFFFFFF) + ClRecord(4, MakeSTLD(2, "ab"))), cl},
        {"contact list of the smallest records, count 2^32 - 1", ClReply(manyItems), cl},
        {"contact-list record announcing 2^32 - 1 octets of properties",
         ClReply(PackDWord(1) + ClRecord(0xFFFFFFFF, MakeSTLD(2, "ab"))), cl},
        {"contact-list property announcing 65535 octets, 3 there",
         ClReply(PackDWord(1) + ClRecord(7, ShortSTLD(2, 0xFFFF, 3))), cl},
        {"transport options announcing 65535 entries, none there", PackWord(0) + PackWord(0xFFFF), options},
        {"transport options of the smallest entries, 65535 announced", manyOptions, options},
        {"transport option announcing 65535 octets, 4 there",
         PackWord(0) + PackWord(1) + PackWord(0xFFFF) + std::string(4, 'o'), options},
        {"transport option value announcing 65535 octets",
         PackWord(0) + PackWord(1) + PackWord(15) + PackWord(1) + "\x01" + PackDWord(0) + PackWord(0) +
             PackWord(0xFFFF) + "vvvv",
         options},
        {"catalogue announcing 2^32 - 1 entries, one there", PackDWord(0xFFFFFFFF) + uuid + PackDWord(0), catalogue},
        {"catalogue of the smallest entries, count 2^32 - 1", manyEntries, catalogue},
        {"catalogue entry announcing 2^32 - 1 octets of properties",
         PackDWord(1) + uuid + PackDWord(0xFFFFFFFF) + MakeSTLD(1, "name"), catalogue},
        {"DNS answer announcing 65535 records, one there", DnsAnswer(0xFFFF, SrvRecord(DnsName("a.test"))), dns},
        {"DNS answer of compressed targets", AmplifiedSrvAnswer(), dns},
    };
}

TEST(MemoryBounds, WhatArrivesBoundsWhatIsHeld) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TEngineFixture f;
        ASSERT_TRUE(f.LogIn());
        size_t peak = 0;
        {
            TPeakScope scope;
            c.handle(f, c.input);
            peak = scope.Peak();
        }
        const size_t bound = kPerOctet * c.input.size() + kFixed;
        std::printf("[ memory bound ] %s: %zu octets in, at most %zu held (%.1f per octet)\n", c.name, c.input.size(),
                    peak, static_cast<double>(peak) / static_cast<double>(c.input.size()));
        EXPECT_LE(peak, bound) << c.input.size() << " octets received";
    }
}

// A host handler that throws ends its pass, and the receive buffer is left
// as after any pass: later packets arriving in pieces are cut in place, not
// in buffers set aside one after another.
TEST(MemoryBounds, AHandlerThatThrowsLeavesTheReceiveBufferUsable) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    int received = 0;
    f.engine->OnMsgRcvd = [&](const TKavroMsg&) {
        if (++received == 1) throw std::runtime_error("the host's handler failed");
    };
    const std::string msg = RawPacket(BEX_IM, BEX_IM_MSG_IN, 0, MakeTLD(1, "bob") + MakeTLD(4, std::string(200, 'x')));
    EXPECT_THROW(ToEngine(f, msg), std::runtime_error);
    size_t peak = 0;
    {
        TPeakScope scope;
        for (int i = 0; i < 2000; ++i) {
            ToEngine(f, msg + msg.substr(0, 10));
            ToEngine(f, msg.substr(10));
        }
        peak = scope.Peak();
    }
    EXPECT_EQ(received, 1 + 2 * 2000);
    EXPECT_LE(peak, kFixed);
}

// The allocator counts: a vector of a million octets is seen.
TEST(MemoryBounds, TheCounterSeesAllocations) {
    TPeakScope scope;
    { std::vector<char> v(1 << 20); }
    EXPECT_GE(scope.Peak(), size_t{1} << 20);
}

}  // namespace
}  // namespace kavro::enginetest
