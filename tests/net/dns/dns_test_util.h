// Comparison and printing of SRV records for the DNS tests.
#pragma once

#include <ostream>

#include "core/net/dns/dns_message.h"

namespace kavro::net {

inline bool operator==(const TSrvRecord& A, const TSrvRecord& B) {
    return A.Target == B.Target && A.Port == B.Port && A.Priority == B.Priority && A.Weight == B.Weight;
}

inline void PrintTo(const TSrvRecord& R, std::ostream* Out) {
    *Out << "(" << R.Target << ":" << R.Port << " prio " << R.Priority << " weight " << R.Weight << ")";
}

}  // namespace kavro::net
