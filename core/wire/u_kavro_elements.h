// The body elements of every family and subtype: one named constant per
// element (its TLD or sTLD type), and the table that says what each element
// holds. The table (u_kavro_elements.cpp) is the one description of the
// elements: the engine and the reference server read and write bodies with
// these constants, `kavro decode` prints element names and values from it,
// and the packet logger masks the elements it marks secret.
//
// Constants are named TLD_<family>_<subtype>_<element> after the subtype
// constants (BEX_<family>_<subtype>). Where several subtypes carry the same
// body, their elements share one group of constants named after the body
// (TLD_IM_MSG_* for BEX_IM_MSG_OUT and BEX_IM_MSG_IN). The transport element
// TLD_TRANSP_ID belongs to the bodies of several families and keeps its one
// name in all of them. Properties of contact-list items are sTLDs named after
// the fields that hold them (sTLD_0002_ACCOUNT_NAME); those of a transport
// catalogue entry are sTLD_CAT_*.
//
// A constant that is in no list of the table, and a raw number where the
// engine or the reference server reads or writes an element, fail
// tests/wire/elements_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kavro {

// How an element's value is encoded.
enum class TElemKind : uint8_t {
    Byte,    // number, 1 octet
    Bool,    // 1 octet, non-zero is true
    Word,    // number, 2 octets big-endian
    DWord,   // number, 4 octets big-endian
    QWord,   // number, 8 octets big-endian
    Date,    // signed 8-octet count of seconds since 1970-01-01 UTC; 0 is no date
    Text,    // UTF-8
    Bytes,   // octets as they are (keys, digests, blocks of their own layout)
    Flag,    // no value: the element's presence means true
    Nested,  // a list of sTLDs, described by the element's Nested table
};

// One element of a body (or one sTLD of a nested list).
struct TElement {
    uint32_t Number = 0;  // the TLD or sTLD type
    TElemKind Kind = TElemKind::Bytes;
    const char* Name = "";             // short readable name, e.g. "account"
    const char* Constant = "";         // name of the constant, e.g. "TLD_IM_MSG_ACCOUNT"
    bool Secret = false;               // carries a password: never logged or shown in clear
    std::span<const TElement> Nested;  // Kind Nested: the sTLDs inside the value
};

// Elements of the body of a subtype (in ascending Number); empty for an
// unknown subtype and for subtypes whose body is empty or ignored.
std::span<const TElement> ElementsOf(uint16_t BexType, uint16_t BexSub);
// The element Number of a subtype's body, or nullptr when the body has no
// such element.
const TElement* FindElement(uint16_t BexType, uint16_t BexSub, uint32_t Number);
// The element Number of a table (a body, or a nested list), or nullptr.
const TElement* FindElement(std::span<const TElement> Table, uint32_t Number);

// True for the elements that carry a password in clear or in a reversible
// form: the plain-login password, the registration password, the current
// and new password of a secure-data update, and a transport account's
// password. Whatever shows or logs packets masks their values.
bool IsSecretTLD(uint16_t BexType, uint16_t BexSub, uint32_t Type);
// True when the body of the subtype has at least one secret element: the
// packets of all other subtypes are logged as they are, without a walk.
bool HasSecretTLD(uint16_t BexType, uint16_t BexSub);

// Nested lists: the properties of a contact-list item, the recipients of a
// message to several accounts, the properties of a transport catalogue entry.
std::span<const TElement> ItemPropertyElements();
std::span<const TElement> RecipientElements();
std::span<const TElement> CatalogEntryElements();

// Number of item properties (the rows of ItemPropertyElements()), for
// records that keep one slot per property.
inline constexpr size_t ITEM_PROPERTY_COUNT = 15;

// Every body and nested table, for checks and listings.
std::span<const std::span<const TElement>> AllElementTables();

// ---- shared -----------------------------------------------------------------

// The transport element (a dword) of the bodies of families CL, PRES, IM, UD
// and UA, and the transport property of a contact-list item: the item id of
// the transport through which the account is reached; absent or 0 means the
// Kavro network itself. Senders add it only for a transport.
inline constexpr uint32_t TLD_TRANSP_ID = 0x1001;

// ---- COM --------------------------------------------------------------------

// BEX_COM_HELLO
inline constexpr uint32_t TLD_COM_HELLO_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_COM_HELLO_COOKIE = 0x0002;
inline constexpr uint32_t TLD_COM_HELLO_REGISTRATION = 0x0003;  // flag: register instead of logging in
// BEX_COM_HELLO_REPLY
inline constexpr uint32_t TLD_COM_HELLO_REPLY_ERROR = 0x0001;
inline constexpr uint32_t TLD_COM_HELLO_REPLY_KEY = 0x0002;  // the server wants the digest login
inline constexpr uint32_t TLD_COM_HELLO_REPLY_REDIRECT_HOST = 0x0003;
inline constexpr uint32_t TLD_COM_HELLO_REPLY_REDIRECT_PORT = 0x0004;
inline constexpr uint32_t TLD_COM_HELLO_REPLY_REG_ALLOWED = 0x0005;
inline constexpr uint32_t TLD_COM_HELLO_REPLY_REG_URL = 0x0006;
inline constexpr uint32_t TLD_COM_HELLO_REPLY_PLAIN_LOGIN = 0x0007;  // flag: the server wants the plain login
inline constexpr uint32_t TLD_COM_HELLO_REPLY_MIN_VERSION = 0x0008;
// BEX_COM_LOGIN
inline constexpr uint32_t TLD_COM_LOGIN_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_COM_LOGIN_DIGEST = 0x0002;
inline constexpr uint32_t TLD_COM_LOGIN_PASSWORD = 0x0003;  // secret
// BEX_COM_LOGIN_REPLY
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_ERROR = 0x0001;
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_FAMILIES = 0x0002;
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_MAX_BEX_LEN = 0x0003;
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_REDIRECT_HOST = 0x0004;
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_REDIRECT_PORT = 0x0005;
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_COOKIE = 0x0006;
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_ERROR_TEXT = 0x0007;
inline constexpr uint32_t TLD_COM_LOGIN_REPLY_VERSIONS = 0x0008;
// BEX_COM_BYE
inline constexpr uint32_t TLD_COM_BYE_REASON = 0x0001;
// BEX_COM_REG_REQ
inline constexpr uint32_t TLD_COM_REG_REQ_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_COM_REG_REQ_PASSWORD = 0x0002;  // secret
inline constexpr uint32_t TLD_COM_REG_REQ_SEC_EMAIL = 0x0003;
inline constexpr uint32_t TLD_COM_REG_REQ_SRV_KEY = 0x0004;
// BEX_COM_REG_REPLY
inline constexpr uint32_t TLD_COM_REG_REPLY_RESULT = 0x0001;
inline constexpr uint32_t TLD_COM_REG_REPLY_ALLOWED_CHARS = 0x0002;
inline constexpr uint32_t TLD_COM_REG_REPLY_DISALL_FIRST = 0x0003;
inline constexpr uint32_t TLD_COM_REG_REPLY_DISALL_LAST = 0x0004;
inline constexpr uint32_t TLD_COM_REG_REPLY_MIN_ACC_LEN = 0x0005;

// ---- CL ---------------------------------------------------------------------

// BEX_CL_PARAMS_REPLY
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_GROUPS = 0x0001;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_GROUP_NAME_LEN = 0x0002;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_CONTACTS = 0x0003;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_ACCOUNT_LEN = 0x0004;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_CONTACT_NAME_LEN = 0x0005;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_AUTH_REASON_LEN = 0x0006;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_USER_STLDS = 0x0007;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_USER_STLD_LEN = 0x0008;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_OFFLINE_AUTHS = 0x0009;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_AUTO_REMOVE_AUTH = 0x000A;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_NOTES = 0x000B;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_NOTE_NAME_LEN = 0x000C;
inline constexpr uint32_t TLD_CL_PARAMS_REPLY_MAX_NOTE_TEXT_LEN = 0x000D;
// BEX_CL_LIST_REPLY
inline constexpr uint32_t TLD_CL_LIST_REPLY_LIST = 0x0001;  // the contact-list binary form
// BEX_CL_VERIFY_REPLY
inline constexpr uint32_t TLD_CL_VERIFY_REPLY_HASH = 0x0001;
// BEX_CL_ADD_ITEM
inline constexpr uint32_t TLD_CL_ADD_ITEM_TYPE = 0x0001;
inline constexpr uint32_t TLD_CL_ADD_ITEM_GROUP = 0x0002;
inline constexpr uint32_t TLD_CL_ADD_ITEM_PROPS = 0x0003;  // item properties (sTLDs)
// BEX_CL_DEL_ITEM
inline constexpr uint32_t TLD_CL_DEL_ITEM_ID = 0x0001;
// BEX_CL_UPD_ITEM
inline constexpr uint32_t TLD_CL_UPD_ITEM_ID = 0x0001;
inline constexpr uint32_t TLD_CL_UPD_ITEM_GROUP = 0x0002;
inline constexpr uint32_t TLD_CL_UPD_ITEM_PROPS = 0x0003;  // item properties (sTLDs)
// BEX_CL_ADD_ITEM_REPLY, BEX_CL_DEL_ITEM_REPLY, BEX_CL_UPD_ITEM_REPLY
inline constexpr uint32_t TLD_CL_EDIT_REPLY_RESULT = 0x0001;
inline constexpr uint32_t TLD_CL_EDIT_REPLY_ITEM_ID = 0x0002;  // the new item's id (add only)
// BEX_CL_AUTH_REQ, BEX_CL_AUTH_REPLY, BEX_CL_AUTH_REVOKE; TLD_TRANSP_ID
inline constexpr uint32_t TLD_CL_AUTH_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_CL_AUTH_REASON = 0x0002;      // request and revocation: text
inline constexpr uint32_t TLD_CL_AUTH_REPLY_CODE = 0x0002;  // reply: granted or denied
inline constexpr uint32_t TLD_CL_AUTH_OFFLINE = 0x0003;     // flag: stored while offline
inline constexpr uint32_t TLD_CL_AUTH_OFFLINE_DT = 0x0004;
// BEX_CL_ITEM_OPER
inline constexpr uint32_t TLD_CL_ITEM_OPER_CODE = 0x0001;
inline constexpr uint32_t TLD_CL_ITEM_OPER_ITEM_TYPE = 0x0002;
inline constexpr uint32_t TLD_CL_ITEM_OPER_ITEM_ID = 0x0003;
inline constexpr uint32_t TLD_CL_ITEM_OPER_GROUP_ID = 0x0004;
inline constexpr uint32_t TLD_CL_ITEM_OPER_PROPS = 0x0005;  // item properties (sTLDs)

// Properties of a contact-list item (sTLDs), named like the TItemData
// fields that hold them. A contact's transport is the transport element.
inline constexpr uint16_t sTLD_0001_GROUP_NAME = 0x0001;
inline constexpr uint16_t sTLD_0002_ACCOUNT_NAME = 0x0002;
inline constexpr uint16_t sTLD_0003_CONTACT_NAME = 0x0003;
inline constexpr uint16_t sTLD_0004_PRIVACY_TYPE = 0x0004;
inline constexpr uint16_t sTLD_0005_AUTH_FLAG = 0x0005;  // flag
inline constexpr uint16_t sTLD_0006_GEN_FLAG = 0x0006;   // flag
inline constexpr uint16_t sTLD_1001_TP_ITEM_ID = TLD_TRANSP_ID;
inline constexpr uint16_t sTLD_1002_TP_UUID = 0x1002;
inline constexpr uint16_t sTLD_1003_TP_ACC_NAME = 0x1003;
inline constexpr uint16_t sTLD_1004_TP_FRLY_NAME = 0x1004;
inline constexpr uint16_t sTLD_2001_NOTE_NAME = 0x2001;
inline constexpr uint16_t sTLD_2002_NOTE_TYPE = 0x2002;
inline constexpr uint16_t sTLD_2003_NOTE_TEXT = 0x2003;
inline constexpr uint16_t sTLD_2004_NOTE_DATE = 0x2004;
inline constexpr uint16_t sTLD_2005_NOTE_MD5 = 0x2005;

// ---- PRES -------------------------------------------------------------------

// BEX_PRES_PARAMS_REPLY
inline constexpr uint32_t TLD_PRES_PARAMS_REPLY_MAX_STATUS_NAME_LEN = 0x0001;
inline constexpr uint32_t TLD_PRES_PARAMS_REPLY_MAX_PIC_DESC_LEN = 0x0002;
inline constexpr uint32_t TLD_PRES_PARAMS_REPLY_MAX_CLIENT_NAME_LEN = 0x0003;
inline constexpr uint32_t TLD_PRES_PARAMS_REPLY_MAX_CAPS = 0x0004;
inline constexpr uint32_t TLD_PRES_PARAMS_REPLY_REQ_OPT_FLAGS = 0x0005;
// BEX_PRES_SET_CAPS
inline constexpr uint32_t TLD_PRES_SET_CAPS_CAPS = 0x0001;
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_TYPE = 0x0002;
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_NAME = 0x0003;
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_VER = 0x0004;  // four words
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_LANG = 0x0005;
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_OS = 0x0006;
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_DESC = 0x0007;
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_FLAGS = 0x0008;
inline constexpr uint32_t TLD_PRES_SET_CAPS_CLIENT_HOST = 0x0009;
// BEX_PRES_SET_STATUS
inline constexpr uint32_t TLD_PRES_SET_STATUS_STATUS = 0x0001;
inline constexpr uint32_t TLD_PRES_SET_STATUS_NAME = 0x0002;
inline constexpr uint32_t TLD_PRES_SET_STATUS_PIC_NUM = 0x0003;
inline constexpr uint32_t TLD_PRES_SET_STATUS_PIC_DESC = 0x0004;
// BEX_PRES_CONTACT_ONLINE; TLD_TRANSP_ID
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_STATUS = 0x0002;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_STATUS_NAME = 0x0003;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_PIC_NUM = 0x0004;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_PIC_DESC = 0x0005;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CAPS = 0x0006;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_TYPE = 0x0007;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_NAME = 0x0008;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_VER = 0x0009;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_ONLINE_SINCE = 0x000A;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_REG_DATE = 0x000B;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_AVATAR_HASH = 0x000C;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_IP = 0x000D;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_PIC_ID = 0x000E;  // 16-octet picture identifier
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_OS = 0x000F;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_DESC = 0x0010;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CUST_PIC_ID = 0x0011;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_ID_BLK = 0x0012;
inline constexpr uint32_t TLD_PRES_CONTACT_ONLINE_CLIENT_HOST = 0x0013;
// BEX_PRES_CONTACT_OFFLINE; TLD_TRANSP_ID
inline constexpr uint32_t TLD_PRES_CONTACT_OFFLINE_ACCOUNT = 0x0001;
// BEX_PRES_INFO_REQ and BEX_PRES_MAIL_URL_REQ carry TLD_TRANSP_ID alone.
// BEX_PRES_INFO; TLD_TRANSP_ID
inline constexpr uint32_t TLD_PRES_INFO_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_PRES_INFO_REG_DATE = 0x0002;
inline constexpr uint32_t TLD_PRES_INFO_ONLINE_SINCE = 0x0003;
inline constexpr uint32_t TLD_PRES_INFO_PREV_ONLINE = 0x0004;
inline constexpr uint32_t TLD_PRES_INFO_CUR_IP = 0x0005;
inline constexpr uint32_t TLD_PRES_INFO_PREV_IP = 0x0006;
inline constexpr uint32_t TLD_PRES_INFO_INST_COUNT = 0x0007;
inline constexpr uint32_t TLD_PRES_INFO_SRV_DESCR = 0x0008;
// BEX_PRES_MAIL_NOTIF; TLD_TRANSP_ID
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_TOTAL_UNREAD = 0x0001;
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_NEW_MAIL = 0x0002;
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_RCVR_EMAIL = 0x0003;
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_SENDER_NAME = 0x0004;
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_SENDER_EMAIL = 0x0005;
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_SUBJECT = 0x0006;
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_TEXT = 0x0007;
inline constexpr uint32_t TLD_PRES_MAIL_NOTIF_CLICK_URL = 0x0008;
// BEX_PRES_MAIL_URL; TLD_TRANSP_ID
inline constexpr uint32_t TLD_PRES_MAIL_URL_URL = 0x0001;

// ---- IM ---------------------------------------------------------------------

// BEX_IM_PARAMS_REPLY
inline constexpr uint32_t TLD_IM_PARAMS_REPLY_MAX_ACCOUNT_LEN = 0x0001;
inline constexpr uint32_t TLD_IM_PARAMS_REPLY_MAX_MSG_LEN = 0x0002;
inline constexpr uint32_t TLD_IM_PARAMS_REPLY_OFFLINE_MSGS = 0x0003;
inline constexpr uint32_t TLD_IM_PARAMS_REPLY_MULTIPLE = 0x0004;
// BEX_IM_MSG_OUT and BEX_IM_MSG_IN; TLD_TRANSP_ID. Only the server sends
// the elements from TLD_IM_MSG_OFFLINE on.
inline constexpr uint32_t TLD_IM_MSG_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_IM_MSG_UNIQ_ID = 0x0002;
inline constexpr uint32_t TLD_IM_MSG_TYPE = 0x0003;
inline constexpr uint32_t TLD_IM_MSG_DATA = 0x0004;
inline constexpr uint32_t TLD_IM_MSG_ACK_REQUIRED = 0x0005;  // flag
inline constexpr uint32_t TLD_IM_MSG_ENCRYP_TYPE = 0x0006;
inline constexpr uint32_t TLD_IM_MSG_OFFLINE = 0x0007;  // flag
inline constexpr uint32_t TLD_IM_MSG_OFFLINE_DT = 0x0008;
inline constexpr uint32_t TLD_IM_MSG_SYSTEM = 0x0009;  // flag
inline constexpr uint32_t TLD_IM_MSG_SYS_POS = 0x000A;
// BEX_IM_MSG_REPORT; TLD_TRANSP_ID
inline constexpr uint32_t TLD_IM_MSG_REPORT_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_IM_MSG_REPORT_UNIQ_ID = 0x0002;
// BEX_IM_NOTIFY; TLD_TRANSP_ID
inline constexpr uint32_t TLD_IM_NOTIFY_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_IM_NOTIFY_TYPE = 0x0002;
inline constexpr uint32_t TLD_IM_NOTIFY_VALUE = 0x0003;
// BEX_IM_KEY_REQ (the account alone) and BEX_IM_KEY_REPLY
inline constexpr uint32_t TLD_IM_KEY_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_IM_KEY_ENCRYPT_TYPE = 0x0002;
inline constexpr uint32_t TLD_IM_KEY_PUB_KEY = 0x0003;
// BEX_IM_MULTI_MSG
inline constexpr uint32_t TLD_IM_MULTI_MSG_RECIPIENTS = 0x0001;  // one sTLD_IM_RECIPIENT each
inline constexpr uint32_t TLD_IM_MULTI_MSG_DATA = 0x0002;
inline constexpr uint16_t sTLD_IM_RECIPIENT = 0x0001;

// ---- UD ---------------------------------------------------------------------

// BEX_UD_PARAMS_REPLY
inline constexpr uint32_t TLD_UD_PARAMS_REPLY_MAX_ACCOUNT_LEN = 0x0001;
inline constexpr uint32_t TLD_UD_PARAMS_REPLY_MAX_FIELD_LEN = 0x0002;
inline constexpr uint32_t TLD_UD_PARAMS_REPLY_MAX_ABOUT_LEN = 0x0003;
inline constexpr uint32_t TLD_UD_PARAMS_REPLY_SEC_EMAIL_CHANGE = 0x0004;
inline constexpr uint32_t TLD_UD_PARAMS_REPLY_PASSWORD_CHANGE = 0x0005;
inline constexpr uint32_t TLD_UD_PARAMS_REPLY_SECURE_URL = 0x0006;
// BEX_UD_DETAILS_REQ; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UD_DETAILS_REQ_ACCOUNT = 0x0001;
// BEX_UD_DETAILS_REPLY; TLD_TRANSP_ID. From the nick name on, each number
// is two above the same field's number in BEX_UD_DETAILS_UPD.
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_RESULT = 0x0001;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_ACCOUNT = 0x0002;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_SECURE_EMAIL = 0x0003;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_NICK_NAME = 0x0004;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_FIRST_NAME = 0x0005;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_LAST_NAME = 0x0006;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_COUNTRY = 0x0007;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_REGION = 0x0008;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_CITY = 0x0009;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_ZIP = 0x000A;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_ADDRESS = 0x000B;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_LANG1 = 0x000C;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_LANG2 = 0x000D;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_GENDER = 0x000E;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_BIRTHDAY = 0x000F;  // not turned into local time
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_HOME_PAGE = 0x0010;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_ABOUT = 0x0011;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_INTERESTS = 0x0012;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_EMAIL1 = 0x0013;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_EMAIL2 = 0x0014;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_HOME_PHONE = 0x0015;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_WORK_PHONE = 0x0016;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_CELL_PHONE = 0x0017;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_FAX = 0x0018;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_HIDE_STATUS = 0x0019;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_COMPANY = 0x001A;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_DIV_DEPT = 0x001B;
inline constexpr uint32_t TLD_UD_DETAILS_REPLY_POSITION = 0x001C;
// BEX_UD_DETAILS_UPD; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UD_DETAILS_UPD_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_NICK_NAME = 0x0002;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_FIRST_NAME = 0x0003;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_LAST_NAME = 0x0004;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_COUNTRY = 0x0005;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_REGION = 0x0006;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_CITY = 0x0007;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_ZIP = 0x0008;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_ADDRESS = 0x0009;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_LANG1 = 0x000A;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_LANG2 = 0x000B;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_GENDER = 0x000C;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_BIRTHDAY = 0x000D;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_HOME_PAGE = 0x000E;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_ABOUT = 0x000F;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_INTERESTS = 0x0010;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_EMAIL1 = 0x0011;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_EMAIL2 = 0x0012;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_HOME_PHONE = 0x0013;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_WORK_PHONE = 0x0014;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_CELL_PHONE = 0x0015;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_FAX = 0x0016;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_HIDE_STATUS = 0x0017;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_COMPANY = 0x0018;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_DIV_DEPT = 0x0019;
inline constexpr uint32_t TLD_UD_DETAILS_UPD_POSITION = 0x001A;
// BEX_UD_DETAILS_UPD_REPLY; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UD_DETAILS_UPD_REPLY_RESULT = 0x0001;
// BEX_UD_SEARCH_REQ; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UD_SEARCH_REQ_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_EMAIL = 0x0002;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_NICK_NAME = 0x0003;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_FIRST_NAME = 0x0004;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_LAST_NAME = 0x0005;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_COUNTRY = 0x0006;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_CITY = 0x0007;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_LANGUAGE = 0x0008;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_GENDER = 0x0009;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_AGE_MIN = 0x000A;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_AGE_MAX = 0x000B;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_ZODIAC = 0x000C;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_INTERESTS = 0x000D;
inline constexpr uint32_t TLD_UD_SEARCH_REQ_ONLINE_ONLY = 0x000E;  // flag
// BEX_UD_SEARCH_REPLY; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_RESULT = 0x0001;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_ACCOUNT = 0x0002;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_NICK_NAME = 0x0003;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_FIRST_NAME = 0x0004;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_LAST_NAME = 0x0005;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_GENDER = 0x0006;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_AGE = 0x0007;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_ONLINE = 0x0008;  // flag
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_LAST = 0x0009;    // flag: the last result
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_TOTAL = 0x000A;
inline constexpr uint32_t TLD_UD_SEARCH_REPLY_PIC_INDEX = 0x000B;
// BEX_UD_SECURE_UPD
inline constexpr uint32_t TLD_UD_SECURE_UPD_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_UD_SECURE_UPD_CUR_PASSWORD = 0x0002;  // secret
inline constexpr uint32_t TLD_UD_SECURE_UPD_NEW_EMAIL = 0x0003;
inline constexpr uint32_t TLD_UD_SECURE_UPD_NEW_PASSWORD = 0x0004;  // secret
// BEX_UD_SECURE_UPD_REPLY
inline constexpr uint32_t TLD_UD_SECURE_UPD_REPLY_RESULT = 0x0001;

// ---- UA ---------------------------------------------------------------------

// BEX_UA_PARAMS_REPLY
inline constexpr uint32_t TLD_UA_PARAMS_REPLY_MAX_SIZE = 0x0001;
inline constexpr uint32_t TLD_UA_PARAMS_REPLY_HASH = 0x0002;
// BEX_UA_AVATAR_REQ; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UA_AVATAR_REQ_HASH = 0x0001;
// BEX_UA_AVATAR_REPLY; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UA_AVATAR_REPLY_RESULT = 0x0001;
inline constexpr uint32_t TLD_UA_AVATAR_REPLY_HASH = 0x0002;
inline constexpr uint32_t TLD_UA_AVATAR_REPLY_PICTURE = 0x0003;
// BEX_UA_AVATAR_SET; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UA_AVATAR_SET_HASH = 0x0001;  // empty: remove the avatar
inline constexpr uint32_t TLD_UA_AVATAR_SET_PICTURE = 0x0002;
// BEX_UA_AVATAR_SET_REPLY; TLD_TRANSP_ID
inline constexpr uint32_t TLD_UA_AVATAR_SET_REPLY_RESULT = 0x0001;

// ---- FT ---------------------------------------------------------------------

// BEX_FT_PARAMS_REPLY
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_MAX_ACCOUNT_LEN = 0x0001;
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_MAX_HOST_LEN = 0x0002;
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_MAX_FILE_NAME_LEN = 0x0003;
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_MAX_FILE_PATH_LEN = 0x0004;
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_ENABLED = 0x0005;
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_PROXIED = 0x0006;
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_PROXY_HOST = 0x0007;
inline constexpr uint32_t TLD_FT_PARAMS_REPLY_PROXY_PORT = 0x0008;
// BEX_FT_FILE_OFFER
inline constexpr uint32_t TLD_FT_FILE_OFFER_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_FT_FILE_OFFER_TRANSFER_ID = 0x0002;
inline constexpr uint32_t TLD_FT_FILE_OFFER_FILES_COUNT = 0x0003;
inline constexpr uint32_t TLD_FT_FILE_OFFER_FILES_SIZE = 0x0004;
inline constexpr uint32_t TLD_FT_FILE_OFFER_FILE_NAME = 0x0005;
inline constexpr uint32_t TLD_FT_FILE_OFFER_CLIENT_IP = 0x0006;
inline constexpr uint32_t TLD_FT_FILE_OFFER_CLIENT_PORT = 0x0007;
inline constexpr uint32_t TLD_FT_FILE_OFFER_PROXY_HOST = 0x0008;
inline constexpr uint32_t TLD_FT_FILE_OFFER_PROXY_PORT = 0x0009;
// BEX_FT_FILE_REPLY
inline constexpr uint32_t TLD_FT_FILE_REPLY_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_FT_FILE_REPLY_TRANSFER_ID = 0x0002;
inline constexpr uint32_t TLD_FT_FILE_REPLY_CODE = 0x0003;
inline constexpr uint32_t TLD_FT_FILE_REPLY_CLIENT_IP = 0x0004;
inline constexpr uint32_t TLD_FT_FILE_REPLY_CLIENT_PORT = 0x0005;
// BEX_FT_FILE_CTRL
inline constexpr uint32_t TLD_FT_FILE_CTRL_ACCOUNT = 0x0001;
inline constexpr uint32_t TLD_FT_FILE_CTRL_TRANSFER_ID = 0x0002;
inline constexpr uint32_t TLD_FT_FILE_CTRL_CODE = 0x0003;

// ---- TP ---------------------------------------------------------------------
// The transport id of these bodies is the same item id as TLD_TRANSP_ID
// elsewhere, carried in element 1.

// BEX_TP_PARAMS_REPLY
inline constexpr uint32_t TLD_TP_PARAMS_REPLY_MAX_PER_CLIENT = 0x0001;
inline constexpr uint32_t TLD_TP_PARAMS_REPLY_CATALOG = 0x0002;  // the catalogue block
// BEX_TP_ITEM_READY
inline constexpr uint32_t TLD_TP_ITEM_READY_TRANSP = 0x0001;
inline constexpr uint32_t TLD_TP_ITEM_READY_OPTIONS = 0x0002;  // transport options block
// BEX_TP_SETTINGS
inline constexpr uint32_t TLD_TP_SETTINGS_ITEM_ID = 0x0001;
inline constexpr uint32_t TLD_TP_SETTINGS_PASSWORD = 0x0002;  // secret
inline constexpr uint32_t TLD_TP_SETTINGS_HOST = 0x0003;
inline constexpr uint32_t TLD_TP_SETTINGS_PORT = 0x0004;
inline constexpr uint32_t TLD_TP_SETTINGS_OPTIONS = 0x0005;  // transport options block
// BEX_TP_UPD_REPLY
inline constexpr uint32_t TLD_TP_UPD_REPLY_TRANSP = 0x0001;
inline constexpr uint32_t TLD_TP_UPD_REPLY_RESULT = 0x0002;
// BEX_TP_MANAGE
inline constexpr uint32_t TLD_TP_MANAGE_ITEM_ID = 0x0001;
inline constexpr uint32_t TLD_TP_MANAGE_CODE = 0x0002;
inline constexpr uint32_t TLD_TP_MANAGE_STATUS = 0x0003;
inline constexpr uint32_t TLD_TP_MANAGE_PIC_NUM = 0x0004;
inline constexpr uint32_t TLD_TP_MANAGE_PIC_DESC = 0x0005;
// BEX_TP_STATE_CHANGED
inline constexpr uint32_t TLD_TP_STATE_CHANGED_TRANSP = 0x0001;
inline constexpr uint32_t TLD_TP_STATE_CHANGED_STATE = 0x0002;
// BEX_TP_SHOW_NOTIF
inline constexpr uint32_t TLD_TP_SHOW_NOTIF_TRANSP = 0x0001;
inline constexpr uint32_t TLD_TP_SHOW_NOTIF_AUTO_CLOSE = 0x0002;
inline constexpr uint32_t TLD_TP_SHOW_NOTIF_WARNING = 0x0003;
inline constexpr uint32_t TLD_TP_SHOW_NOTIF_TITLE = 0x0004;
inline constexpr uint32_t TLD_TP_SHOW_NOTIF_CONTENT = 0x0005;
// BEX_TP_AVATAR_HASH
inline constexpr uint32_t TLD_TP_AVATAR_HASH_TRANSP = 0x0001;
inline constexpr uint32_t TLD_TP_AVATAR_HASH_HASH = 0x0002;

// Properties of one entry of the transport catalogue (sTLDs after the
// entry's UUID). The feature flags are one octet each.
inline constexpr uint16_t sTLD_CAT_FULL_NAME = 0x0001;
inline constexpr uint16_t sTLD_CAT_SHORT_NAME = 0x0002;
inline constexpr uint16_t sTLD_CAT_ACCOUNT_IDS_NAME = 0x0003;
inline constexpr uint16_t sTLD_CAT_DEF_HOST = 0x0004;
inline constexpr uint16_t sTLD_CAT_DEF_PORT = 0x0005;
inline constexpr uint16_t sTLD_CAT_PRES_STATUSES = 0x0006;  // up to ten dwords
inline constexpr uint16_t sTLD_CAT_ADDIT_PICS = 0x0007;
inline constexpr uint16_t sTLD_CAT_ADDIT_PICS_COUNT = 0x0008;
inline constexpr uint16_t sTLD_CAT_ADD_ACCS = 0x0009;
inline constexpr uint16_t sTLD_CAT_UPD_ACCS = 0x000A;
inline constexpr uint16_t sTLD_CAT_DEL_ACCS = 0x000B;
inline constexpr uint16_t sTLD_CAT_VIS_LIST = 0x000C;
inline constexpr uint16_t sTLD_CAT_INVIS_LIST = 0x000D;
inline constexpr uint16_t sTLD_CAT_IGNORE_LIST = 0x000E;
inline constexpr uint16_t sTLD_CAT_MOVE_IGNORE = 0x000F;
inline constexpr uint16_t sTLD_CAT_AUTH_REQUEST = 0x0010;
inline constexpr uint16_t sTLD_CAT_AUTH_REVOKE = 0x0011;
inline constexpr uint16_t sTLD_CAT_MSG_ACKS = 0x0012;
inline constexpr uint16_t sTLD_CAT_NOTIF_MSGS = 0x0013;
inline constexpr uint16_t sTLD_CAT_DETAILS_REQ = 0x0014;
inline constexpr uint16_t sTLD_CAT_UPD_OWN_DETS = 0x0015;
inline constexpr uint16_t sTLD_CAT_USERS_SEARCH = 0x0016;
inline constexpr uint16_t sTLD_CAT_AVATARS = 0x0017;
inline constexpr uint16_t sTLD_CAT_UPD_OWN_AVATAR = 0x0018;
inline constexpr uint16_t sTLD_CAT_OFF_MSG = 0x0019;
inline constexpr uint16_t sTLD_CAT_PRES_INFO_REQ = 0x001A;
inline constexpr uint16_t sTLD_CAT_AUTH_REQ_MSGS = 0x001B;
inline constexpr uint16_t sTLD_CAT_AUTH_REV_MSGS = 0x001C;
inline constexpr uint16_t sTLD_CAT_OWN_MAIL_URL = 0x001D;
inline constexpr uint16_t sTLD_CAT_PNG_VERSION = 0x0080;
inline constexpr uint16_t sTLD_CAT_STATUS_PICS_URLS = 0x0081;
inline constexpr uint16_t sTLD_CAT_ADDIT_PICS_URLS = 0x0082;
inline constexpr uint16_t sTLD_CAT_CUSTOM_PICS_URLS = 0x0083;
// Details fields the transport supports, in TDetailsFields order.
inline constexpr uint16_t sTLD_CAT_DETS_NICK_NAME = 0x1001;
inline constexpr uint16_t sTLD_CAT_DETS_FIRST_NAME = 0x1002;
inline constexpr uint16_t sTLD_CAT_DETS_LAST_NAME = 0x1003;
inline constexpr uint16_t sTLD_CAT_DETS_COUNTRY = 0x1004;
inline constexpr uint16_t sTLD_CAT_DETS_REGION = 0x1005;
inline constexpr uint16_t sTLD_CAT_DETS_CITY = 0x1006;
inline constexpr uint16_t sTLD_CAT_DETS_ZIP = 0x1007;
inline constexpr uint16_t sTLD_CAT_DETS_ADDRESS = 0x1008;
inline constexpr uint16_t sTLD_CAT_DETS_LANG1 = 0x1009;
inline constexpr uint16_t sTLD_CAT_DETS_LANG2 = 0x100A;
inline constexpr uint16_t sTLD_CAT_DETS_GENDER = 0x100B;
inline constexpr uint16_t sTLD_CAT_DETS_BIRTHDAY = 0x100C;
inline constexpr uint16_t sTLD_CAT_DETS_HOME_PAGE = 0x100D;
inline constexpr uint16_t sTLD_CAT_DETS_ABOUT = 0x100E;
inline constexpr uint16_t sTLD_CAT_DETS_INTERESTS = 0x100F;
inline constexpr uint16_t sTLD_CAT_DETS_EMAIL1 = 0x1010;
inline constexpr uint16_t sTLD_CAT_DETS_EMAIL2 = 0x1011;
inline constexpr uint16_t sTLD_CAT_DETS_HOME_PHONE = 0x1012;
inline constexpr uint16_t sTLD_CAT_DETS_WORK_PHONE = 0x1013;
inline constexpr uint16_t sTLD_CAT_DETS_CELL_PHONE = 0x1014;
inline constexpr uint16_t sTLD_CAT_DETS_FAX = 0x1015;
inline constexpr uint16_t sTLD_CAT_DETS_COMPANY = 0x1016;
inline constexpr uint16_t sTLD_CAT_DETS_DIV_DEPT = 0x1017;
inline constexpr uint16_t sTLD_CAT_DETS_POSITION = 0x1018;
// Search fields the transport supports, in TSearchFields order.
inline constexpr uint16_t sTLD_CAT_SRCH_ACCOUNT = 0x2001;
inline constexpr uint16_t sTLD_CAT_SRCH_EMAIL = 0x2002;
inline constexpr uint16_t sTLD_CAT_SRCH_NICK_NAME = 0x2003;
inline constexpr uint16_t sTLD_CAT_SRCH_FIRST_NAME = 0x2004;
inline constexpr uint16_t sTLD_CAT_SRCH_LAST_NAME = 0x2005;
inline constexpr uint16_t sTLD_CAT_SRCH_GENDER = 0x2006;
inline constexpr uint16_t sTLD_CAT_SRCH_AGE = 0x2007;
inline constexpr uint16_t sTLD_CAT_SRCH_COUNTRY = 0x2008;
inline constexpr uint16_t sTLD_CAT_SRCH_CITY = 0x2009;
inline constexpr uint16_t sTLD_CAT_SRCH_LANGUAGE = 0x200A;
inline constexpr uint16_t sTLD_CAT_SRCH_INTERESTS = 0x200B;
inline constexpr uint16_t sTLD_CAT_SRCH_ZODIAC = 0x200C;
inline constexpr uint16_t sTLD_CAT_SRCH_ONLINE_ONLY = 0x200D;

}  // namespace kavro
