// TKavroCL: the engine's contact-list store.
//
// Only what the engine's session needs exists so far: the flag that one
// edit request is outstanding and the event through which the store's
// requests reach the engine's send queue. The list itself, its parsing and
// the edit requests are added with the contact-list family.
#pragma once

#include "core/model/u_cl_const.h"

namespace kavro {

class TKavroCL {
public:
    // True while an edit request waits for the server's reply; a new login
    // clears it.
    bool BusyOper() const { return FBusyOper; }
    void SetBusyOper(bool Value) { FBusyOper = Value; }

    // The store's requests, handed to the engine's send queue.
    TOnSendBex OnSendBex;

private:
    bool FBusyOper = false;
};

}  // namespace kavro
