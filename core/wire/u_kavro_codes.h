// Protocol families (the header's BexType) and the subtypes of each family
// (the header's BexSub). The elements of each subtype's body are in
// u_kavro_elements.h, included here so that one include names them all.
#pragma once

#include <cstdint>

#include "core/wire/u_kavro_elements.h"

namespace kavro {

// Families.
inline constexpr uint16_t BEX_COM = 1;   // hello, login, bye, keep-alive, registration
inline constexpr uint16_t BEX_CL = 2;    // contact list, authorization messages
inline constexpr uint16_t BEX_PRES = 3;  // presence, status, client identity
inline constexpr uint16_t BEX_IM = 4;    // instant messages, reports, notifications
inline constexpr uint16_t BEX_UD = 5;    // user directory: details, search, secure data
inline constexpr uint16_t BEX_UA = 6;    // user avatars
inline constexpr uint16_t BEX_FT = 7;    // file-transfer signalling
inline constexpr uint16_t BEX_TP = 8;    // transports (gateways to other networks)
inline constexpr uint16_t BEX_FAMILY_COUNT = 8;

// COM. Direction: C client to server, S server to client, CS both.
inline constexpr uint16_t BEX_COM_HELLO = 0x0001;        // C
inline constexpr uint16_t BEX_COM_HELLO_REPLY = 0x0002;  // S
inline constexpr uint16_t BEX_COM_LOGIN = 0x0003;        // C
inline constexpr uint16_t BEX_COM_LOGIN_REPLY = 0x0004;  // S
inline constexpr uint16_t BEX_COM_BYE = 0x0005;          // S
inline constexpr uint16_t BEX_COM_PING = 0x0006;         // CS
inline constexpr uint16_t BEX_COM_PONG = 0x0007;         // CS
inline constexpr uint16_t BEX_COM_REG_REQ = 0x0008;      // C
inline constexpr uint16_t BEX_COM_REG_REPLY = 0x0009;    // S

// CL.
inline constexpr uint16_t BEX_CL_PARAMS_REQ = 0x0001;      // C
inline constexpr uint16_t BEX_CL_PARAMS_REPLY = 0x0002;    // S
inline constexpr uint16_t BEX_CL_LIST_REQ = 0x0003;        // C
inline constexpr uint16_t BEX_CL_LIST_REPLY = 0x0004;      // S
inline constexpr uint16_t BEX_CL_VERIFY_REQ = 0x0005;      // C
inline constexpr uint16_t BEX_CL_VERIFY_REPLY = 0x0006;    // S
inline constexpr uint16_t BEX_CL_ADD_ITEM = 0x0007;        // C
inline constexpr uint16_t BEX_CL_ADD_ITEM_REPLY = 0x0008;  // S
inline constexpr uint16_t BEX_CL_DEL_ITEM = 0x0009;        // C
inline constexpr uint16_t BEX_CL_DEL_ITEM_REPLY = 0x000A;  // S
inline constexpr uint16_t BEX_CL_UPD_ITEM = 0x000B;        // C
inline constexpr uint16_t BEX_CL_UPD_ITEM_REPLY = 0x000C;  // S
inline constexpr uint16_t BEX_CL_AUTH_REQ = 0x000D;        // CS
inline constexpr uint16_t BEX_CL_AUTH_REPLY = 0x000E;      // CS
inline constexpr uint16_t BEX_CL_AUTH_REVOKE = 0x000F;     // CS
inline constexpr uint16_t BEX_CL_OFFAUTH_REQ = 0x0010;     // C
inline constexpr uint16_t BEX_CL_OFFAUTH_DONE = 0x0011;    // S
inline constexpr uint16_t BEX_CL_OFFAUTH_DEL = 0x0012;     // C
inline constexpr uint16_t BEX_CL_ITEM_OPER = 0x0013;       // S
inline constexpr uint16_t BEX_CL_BEGIN_UPDATE = 0x0014;    // S
inline constexpr uint16_t BEX_CL_END_UPDATE = 0x0015;      // S

// PRES.
inline constexpr uint16_t BEX_PRES_PARAMS_REQ = 0x0001;       // C
inline constexpr uint16_t BEX_PRES_PARAMS_REPLY = 0x0002;     // S
inline constexpr uint16_t BEX_PRES_SET_CAPS = 0x0003;         // C
inline constexpr uint16_t BEX_PRES_SET_STATUS = 0x0004;       // C
inline constexpr uint16_t BEX_PRES_ACTIVATE = 0x0005;         // C
inline constexpr uint16_t BEX_PRES_CONTACT_ONLINE = 0x0006;   // S
inline constexpr uint16_t BEX_PRES_CONTACT_OFFLINE = 0x0007;  // S
inline constexpr uint16_t BEX_PRES_INFO_REQ = 0x0008;         // C
inline constexpr uint16_t BEX_PRES_INFO = 0x0009;             // S
inline constexpr uint16_t BEX_PRES_MAIL_NOTIF = 0x000A;       // S
inline constexpr uint16_t BEX_PRES_MAIL_URL_REQ = 0x000B;     // C
inline constexpr uint16_t BEX_PRES_MAIL_URL = 0x000C;         // S

// IM.
inline constexpr uint16_t BEX_IM_PARAMS_REQ = 0x0001;    // C
inline constexpr uint16_t BEX_IM_PARAMS_REPLY = 0x0002;  // S
inline constexpr uint16_t BEX_IM_OFFLINE_REQ = 0x0003;   // C
inline constexpr uint16_t BEX_IM_OFFLINE_DONE = 0x0004;  // S
inline constexpr uint16_t BEX_IM_OFFLINE_DEL = 0x0005;   // C
inline constexpr uint16_t BEX_IM_MSG_OUT = 0x0006;       // C
inline constexpr uint16_t BEX_IM_MSG_IN = 0x0007;        // S
inline constexpr uint16_t BEX_IM_MSG_REPORT = 0x0008;    // CS
inline constexpr uint16_t BEX_IM_NOTIFY = 0x0009;        // CS
inline constexpr uint16_t BEX_IM_KEY_REQ = 0x000A;       // CS
inline constexpr uint16_t BEX_IM_KEY_REPLY = 0x000B;     // CS
inline constexpr uint16_t BEX_IM_MULTI_MSG = 0x000C;     // C

// UD.
inline constexpr uint16_t BEX_UD_PARAMS_REQ = 0x0001;         // C
inline constexpr uint16_t BEX_UD_PARAMS_REPLY = 0x0002;       // S
inline constexpr uint16_t BEX_UD_DETAILS_REQ = 0x0003;        // C
inline constexpr uint16_t BEX_UD_DETAILS_REPLY = 0x0004;      // S
inline constexpr uint16_t BEX_UD_DETAILS_UPD = 0x0005;        // C
inline constexpr uint16_t BEX_UD_DETAILS_UPD_REPLY = 0x0006;  // S
inline constexpr uint16_t BEX_UD_SEARCH_REQ = 0x0007;         // C
inline constexpr uint16_t BEX_UD_SEARCH_REPLY = 0x0008;       // S
inline constexpr uint16_t BEX_UD_SECURE_UPD = 0x0009;         // C
inline constexpr uint16_t BEX_UD_SECURE_UPD_REPLY = 0x000A;   // S

// UA.
inline constexpr uint16_t BEX_UA_PARAMS_REQ = 0x0001;        // C
inline constexpr uint16_t BEX_UA_PARAMS_REPLY = 0x0002;      // S
inline constexpr uint16_t BEX_UA_AVATAR_REQ = 0x0003;        // C
inline constexpr uint16_t BEX_UA_AVATAR_REPLY = 0x0004;      // S
inline constexpr uint16_t BEX_UA_AVATAR_SET = 0x0005;        // C
inline constexpr uint16_t BEX_UA_AVATAR_SET_REPLY = 0x0006;  // S

// FT.
inline constexpr uint16_t BEX_FT_PARAMS_REQ = 0x0001;    // C
inline constexpr uint16_t BEX_FT_PARAMS_REPLY = 0x0002;  // S
inline constexpr uint16_t BEX_FT_FILE_OFFER = 0x0003;    // CS
inline constexpr uint16_t BEX_FT_FILE_REPLY = 0x0004;    // CS
inline constexpr uint16_t BEX_FT_FILE_CTRL = 0x0005;     // CS

// TP.
inline constexpr uint16_t BEX_TP_PARAMS_REQ = 0x0001;     // C
inline constexpr uint16_t BEX_TP_PARAMS_REPLY = 0x0002;   // S
inline constexpr uint16_t BEX_TP_ITEM_READY = 0x0003;     // S
inline constexpr uint16_t BEX_TP_SETTINGS = 0x0004;       // C
inline constexpr uint16_t BEX_TP_UPD_REPLY = 0x0005;      // S
inline constexpr uint16_t BEX_TP_MANAGE = 0x0006;         // C
inline constexpr uint16_t BEX_TP_STATE_CHANGED = 0x0007;  // S
inline constexpr uint16_t BEX_TP_SHOW_NOTIF = 0x0008;     // S
inline constexpr uint16_t BEX_TP_AVATAR_HASH = 0x0009;    // S

// Which side may send a subtype.
enum class TBexDir : uint8_t { None, Client, Server, Both };

// Short name of a family ("COM" ... "TP"), or nullptr for an unknown one.
const char* BexTypeName(uint16_t BexType);
// Constant name of a subtype ("BEX_IM_MSG_IN"), or nullptr for an unknown one.
const char* BexSubName(uint16_t BexType, uint16_t BexSub);
// Which side may send a subtype; TBexDir::None for an unknown one.
TBexDir BexSubDir(uint16_t BexType, uint16_t BexSub);
// Highest subtype number of a family (0 for an unknown family).
uint16_t BexSubMax(uint16_t BexType);

}  // namespace kavro
