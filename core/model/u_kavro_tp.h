// TKavroTP: the catalogue of transports the server offers. Filled by the
// transports family; the engine owns one for its whole life.
#pragma once

#include <vector>

#include "core/model/u_kavro_tp_types.h"

namespace kavro {

class TKavroTP {
public:
    // Entries in the server's order.
    const std::vector<TTranspItem>& Items() const { return FItems; }

private:
    std::vector<TTranspItem> FItems;
};

}  // namespace kavro
