/*
 * Maps the family and subtype numbers of a packet header to a readable name and to the side
 * allowed to send that subtype. There is one table per family, indexed by subtype - 1, and a
 * family array indexed by family - 1. FindFamily and FindSub range-check both numbers before
 * indexing. Because of that, every public lookup returns nullptr, TBexDir::None or 0 for a number
 * outside the tables instead of reading past them. Nothing here checks that the rows stay in the
 * same order as the header constants, so that order must be kept by hand.
 */
#include "core/wire/u_kavro_codes.h"

#include <array>
#include <span>

namespace kavro {
namespace {

// One row per subtype: the constant's name as text, and who may send it, following the C, S and CS
// marks beside the header constants.
struct SubInfo {
    const char* Name;
    TBexDir Dir;
};

using D = TBexDir;

// Indexed by subtype - 1.
constexpr SubInfo kCom[] = {
    {"BEX_COM_HELLO", D::Client},       {"BEX_COM_HELLO_REPLY", D::Server}, {"BEX_COM_LOGIN", D::Client},
    {"BEX_COM_LOGIN_REPLY", D::Server}, {"BEX_COM_BYE", D::Server},         {"BEX_COM_PING", D::Both},
    {"BEX_COM_PONG", D::Both},          {"BEX_COM_REG_REQ", D::Client},     {"BEX_COM_REG_REPLY", D::Server},
};
// Same layout as kCom: row i holds subtype i + 1, so BEX_CL_END_UPDATE (0x0015, 21) must sit at
// index 20, the last of its 21 rows.
constexpr SubInfo kCl[] = {
    {"BEX_CL_PARAMS_REQ", D::Client},     {"BEX_CL_PARAMS_REPLY", D::Server},   {"BEX_CL_LIST_REQ", D::Client},
    {"BEX_CL_LIST_REPLY", D::Server},     {"BEX_CL_VERIFY_REQ", D::Client},     {"BEX_CL_VERIFY_REPLY", D::Server},
    {"BEX_CL_ADD_ITEM", D::Client},       {"BEX_CL_ADD_ITEM_REPLY", D::Server}, {"BEX_CL_DEL_ITEM", D::Client},
    {"BEX_CL_DEL_ITEM_REPLY", D::Server}, {"BEX_CL_UPD_ITEM", D::Client},       {"BEX_CL_UPD_ITEM_REPLY", D::Server},
    {"BEX_CL_AUTH_REQ", D::Both},         {"BEX_CL_AUTH_REPLY", D::Both},       {"BEX_CL_AUTH_REVOKE", D::Both},
    {"BEX_CL_OFFAUTH_REQ", D::Client},    {"BEX_CL_OFFAUTH_DONE", D::Server},   {"BEX_CL_OFFAUTH_DEL", D::Client},
    {"BEX_CL_ITEM_OPER", D::Server},      {"BEX_CL_BEGIN_UPDATE", D::Server},   {"BEX_CL_END_UPDATE", D::Server},
};
// Twelve rows; BEX_PRES_MAIL_URL (0x000C) is the last one, at index 11.
constexpr SubInfo kPres[] = {
    {"BEX_PRES_PARAMS_REQ", D::Client},
    {"BEX_PRES_PARAMS_REPLY", D::Server},
    {"BEX_PRES_SET_CAPS", D::Client},
    {"BEX_PRES_SET_STATUS", D::Client},
    {"BEX_PRES_ACTIVATE", D::Client},
    {"BEX_PRES_CONTACT_ONLINE", D::Server},
    {"BEX_PRES_CONTACT_OFFLINE", D::Server},
    {"BEX_PRES_INFO_REQ", D::Client},
    {"BEX_PRES_INFO", D::Server},
    {"BEX_PRES_MAIL_NOTIF", D::Server},
    {"BEX_PRES_MAIL_URL_REQ", D::Client},
    {"BEX_PRES_MAIL_URL", D::Server},
};
// Row order follows the IM constants; the four CS subtypes (report, notify, key request and reply)
// are D::Both.
constexpr SubInfo kIm[] = {
    {"BEX_IM_PARAMS_REQ", D::Client},   {"BEX_IM_PARAMS_REPLY", D::Server}, {"BEX_IM_OFFLINE_REQ", D::Client},
    {"BEX_IM_OFFLINE_DONE", D::Server}, {"BEX_IM_OFFLINE_DEL", D::Client},  {"BEX_IM_MSG_OUT", D::Client},
    {"BEX_IM_MSG_IN", D::Server},       {"BEX_IM_MSG_REPORT", D::Both},     {"BEX_IM_NOTIFY", D::Both},
    {"BEX_IM_KEY_REQ", D::Both},        {"BEX_IM_KEY_REPLY", D::Both},      {"BEX_IM_MULTI_MSG", D::Client},
};
// Ten rows, so BexSubMax(BEX_UD) returns 10.
constexpr SubInfo kUd[] = {
    {"BEX_UD_PARAMS_REQ", D::Client},       {"BEX_UD_PARAMS_REPLY", D::Server}, {"BEX_UD_DETAILS_REQ", D::Client},
    {"BEX_UD_DETAILS_REPLY", D::Server},    {"BEX_UD_DETAILS_UPD", D::Client},  {"BEX_UD_DETAILS_UPD_REPLY", D::Server},
    {"BEX_UD_SEARCH_REQ", D::Client},       {"BEX_UD_SEARCH_REPLY", D::Server}, {"BEX_UD_SECURE_UPD", D::Client},
    {"BEX_UD_SECURE_UPD_REPLY", D::Server},
};
// Six rows; every client request is followed by the server's reply.
constexpr SubInfo kUa[] = {
    {"BEX_UA_PARAMS_REQ", D::Client},   {"BEX_UA_PARAMS_REPLY", D::Server}, {"BEX_UA_AVATAR_REQ", D::Client},
    {"BEX_UA_AVATAR_REPLY", D::Server}, {"BEX_UA_AVATAR_SET", D::Client},   {"BEX_UA_AVATAR_SET_REPLY", D::Server},
};
// The three file messages after the parameters pair can be sent by either side.
constexpr SubInfo kFt[] = {
    {"BEX_FT_PARAMS_REQ", D::Client}, {"BEX_FT_PARAMS_REPLY", D::Server}, {"BEX_FT_FILE_OFFER", D::Both},
    {"BEX_FT_FILE_REPLY", D::Both},   {"BEX_FT_FILE_CTRL", D::Both},
};
// Nine rows; BEX_TP_AVATAR_HASH (9) is the last, at index 8.
constexpr SubInfo kTp[] = {
    {"BEX_TP_PARAMS_REQ", D::Client},    {"BEX_TP_PARAMS_REPLY", D::Server}, {"BEX_TP_ITEM_READY", D::Server},
    {"BEX_TP_SETTINGS", D::Client},      {"BEX_TP_UPD_REPLY", D::Server},    {"BEX_TP_MANAGE", D::Client},
    {"BEX_TP_STATE_CHANGED", D::Server}, {"BEX_TP_SHOW_NOTIF", D::Server},   {"BEX_TP_AVATAR_HASH", D::Server},
};

// A family's short name and a view of its subtype table; the view's size is both the bound FindSub
// checks and the value BexSubMax returns.
struct Family {
    const char* Name;
    std::span<const SubInfo> Subs;
};

// Indexed by family - 1, so the rows must stay in the order BEX_COM = 1 through BEX_TP = 8.
constexpr std::array<Family, BEX_FAMILY_COUNT> kFamilies = {{
    {"COM", kCom},
    {"CL", kCl},
    {"PRES", kPres},
    {"IM", kIm},
    {"UD", kUd},
    {"UA", kUa},
    {"FT", kFt},
    {"TP", kTp},
}};

// Rejects 0 and anything above BEX_FAMILY_COUNT before indexing; for example BexType 4 (BEX_IM)
// gives kFamilies[3].
const Family* FindFamily(uint16_t BexType) {
    if (BexType < 1 || BexType > BEX_FAMILY_COUNT) return nullptr;
    return &kFamilies[BexType - 1];
}

// An unknown family, subtype 0 or a subtype past the table all give nullptr: for BEX_UA, with 6
// rows, BexSub 6 gives kUa[5] and BexSub 7 gives nullptr.
const SubInfo* FindSub(uint16_t BexType, uint16_t BexSub) {
    const Family* f = FindFamily(BexType);
    if (!f || BexSub < 1 || BexSub > f->Subs.size()) return nullptr;
    return &f->Subs[BexSub - 1];
}

}  // namespace

// Returns a pointer into static storage, so the caller may keep it and must not free it.
const char* BexTypeName(uint16_t BexType) {
    const Family* f = FindFamily(BexType);
    return f ? f->Name : nullptr;
}

// The returned text is the constant's name with its family prefix, for example "BEX_IM_MSG_IN" for
// family 4, subtype 7.
const char* BexSubName(uint16_t BexType, uint16_t BexSub) {
    const SubInfo* s = FindSub(BexType, BexSub);
    return s ? s->Name : nullptr;
}

// TBexDir::None never appears in a table row, so it marks only an unknown family or subtype.
TBexDir BexSubDir(uint16_t BexType, uint16_t BexSub) {
    const SubInfo* s = FindSub(BexType, BexSub);
    return s ? s->Dir : TBexDir::None;
}

// The table size cast to uint16_t; every table here has far fewer rows than 65535.
uint16_t BexSubMax(uint16_t BexType) {
    const Family* f = FindFamily(BexType);
    return f ? static_cast<uint16_t>(f->Subs.size()) : 0;
}

}  // namespace kavro
