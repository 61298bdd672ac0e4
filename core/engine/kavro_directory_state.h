// The user-directory state of an engine, kept apart so that an engine that
// never uses the family carries only an empty pointer.
#pragma once

#include <string>

#include "core/wire/u_kavro_const.h"

namespace kavro {

struct TDirectoryState {
    // The cached own details (KavroUser).
    TKavroUser KavroUser;
    // The last own-account update, waiting for the server's answer; Staged
    // is false once answered (or before any update).
    TKavroUser KavroUserTmp;
    bool Staged = false;
    // The new secure e-mail and new password of the last secure update,
    // waiting for the server's answer; cleared by the answer.
    std::u16string NewEmail;
    std::u16string NewPass;

    ~TDirectoryState() { ClearNewPass(); }

    // Overwrites the new password before letting it go.
    void ClearNewPass() {
        for (char16_t& c : NewPass) reinterpret_cast<volatile char16_t&>(c) = 0;
        NewPass.clear();
    }
};

}  // namespace kavro
