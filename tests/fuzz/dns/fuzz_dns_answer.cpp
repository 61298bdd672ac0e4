// DNS answers from arbitrary octets. The input is read as a datagram
// answering a query for the SRV name below with the datagram's own id (so
// that mutations of the seeds get past the id check), and as a name to
// build a query for.
//
// Invariants: nothing is filled unless the datagram matches; no more
// records than the datagram could hold (the smallest SRV record takes 18
// octets; 11 is the bound we promise) and no more than the header declares;
// every target is host-name text of at most 253 characters; the first
// record is valid only if there is one; a cut datagram yields a prefix of
// the whole datagram's records. A query built for any encodable name is
// matched by itself with the response bit set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/dns/dns_message.h"
#include "tests/fuzz/fuzz_check.h"

namespace kavro::fuzz {
namespace {

const std::string_view kName = "_kavro-client._tcp.example.test";

void CheckTarget(std::string_view Target) {
    Require(Target.size() <= 253);
    if (Target.empty()) return;
    Require(Target.front() != '.' && Target.back() != '.');
    Require(Target.find("..") == std::string_view::npos);
    for (char c : Target) {
        const auto u = static_cast<uint8_t>(c);
        Require(u > 0x20 && u != 0x7F);
    }
}

void CheckAnswer(std::string_view Datagram, uint16_t Id) {
    using namespace kavro::net;
    const TDnsAnswer a = ParseSrvAnswer(Datagram, Id, kName);
    if (!a.Matches) {
        Require(a.Records.empty() && !a.FirstRecordValid && !a.Complete && a.RCode == 0 && a.AnswerCount == 0);
        return;
    }
    Require(a.Id == Id);
    Require(a.Records.size() <= Datagram.size() / 11);
    Require(a.Records.size() <= a.AnswerCount);
    Require(!a.FirstRecordValid || !a.Records.empty());
    for (const TSrvRecord& r : a.Records) CheckTarget(r.Target);

    const TSrvRecord* chosen = ChooseSrvRecord(a.Records, 7023);
    Require((chosen == nullptr) == a.Records.empty());
    Require(!chosen || (chosen >= a.Records.data() && chosen < a.Records.data() + a.Records.size()));

    // Records lie wholly before the cut or are not read at all.
    const TDnsAnswer cut = ParseSrvAnswer(Datagram.substr(0, Datagram.size() / 2), Id, kName);
    Require(cut.Records.size() <= a.Records.size());
    for (size_t i = 0; i < cut.Records.size(); ++i) {
        Require(cut.Records[i].Target == a.Records[i].Target && cut.Records[i].Port == a.Records[i].Port);
    }
}

void CheckQuery(std::string_view Name, uint16_t Id) {
    using namespace kavro::net;
    std::string q = BuildSrvQuery(Id, Name);
    if (q.empty()) return;
    Require(q.size() <= 12 + DNS_MAX_NAME + 4);
    q[2] = static_cast<char>(static_cast<uint8_t>(q[2]) | 0x80);  // QR: a response
    const TDnsAnswer a = ParseSrvAnswer(q, Id, Name);
    Require(a.Matches && a.Complete && a.Records.empty() && a.RCode == 0);
}

}  // namespace
}  // namespace kavro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view in(reinterpret_cast<const char*>(Data), Size);
    const auto id = static_cast<uint16_t>(kavro::fuzz::FrontBE(in, 2));
    kavro::fuzz::CheckAnswer(in, id);
    kavro::fuzz::CheckQuery(in, id);
    return 0;
}
