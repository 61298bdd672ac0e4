// The table of body elements: for every family and subtype, the elements
// its body may carry, in ascending number, with their kind and a readable
// name. Subtypes whose body is empty or ignored have an empty list.
//
// Each row names its constant (u_kavro_elements.h), so the number is
// written once; the static_asserts at the end keep every list sorted and
// free of duplicate numbers, and every family's list of bodies in subtype
// order.
#include "core/wire/u_kavro_elements.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/wire/u_kavro_codes.h"

namespace kavro {
namespace {

using enum TElemKind;

// A row of a table: the constant, its kind, and the name the decoder shows.
#define ELEMENT(Constant, Kind, Name)              \
    TElement {                                     \
        Constant, Kind, Name, #Constant, false, {} \
    }
// A row whose value is a password.
#define SECRET(Constant, Kind, Name)              \
    TElement {                                    \
        Constant, Kind, Name, #Constant, true, {} \
    }
// A row whose value is a list of sTLDs described by Table.
#define NESTED(Constant, Table, Name) \
    TElement { Constant, Nested, Name, #Constant, false, Table }

// The transport element, one row shared by every body that carries it.
constexpr TElement kTransp = ELEMENT(TLD_TRANSP_ID, DWord, "transport id");

// ---- nested lists -------------------------------------------------------------

constexpr TElement kItemProps[] = {
    ELEMENT(sTLD_0001_GROUP_NAME, Text, "group name"),
    ELEMENT(sTLD_0002_ACCOUNT_NAME, Text, "account name"),
    ELEMENT(sTLD_0003_CONTACT_NAME, Text, "contact name"),
    ELEMENT(sTLD_0004_PRIVACY_TYPE, Byte, "privacy type"),
    ELEMENT(sTLD_0005_AUTH_FLAG, Flag, "authorization pending"),
    ELEMENT(sTLD_0006_GEN_FLAG, Flag, "general flag"),
    ELEMENT(sTLD_1001_TP_ITEM_ID, DWord, "transport id"),
    ELEMENT(sTLD_1002_TP_UUID, Bytes, "transport uuid"),
    ELEMENT(sTLD_1003_TP_ACC_NAME, Text, "transport account"),
    ELEMENT(sTLD_1004_TP_FRLY_NAME, Text, "transport friendly name"),
    ELEMENT(sTLD_2001_NOTE_NAME, Text, "note name"),
    ELEMENT(sTLD_2002_NOTE_TYPE, Byte, "note type"),
    ELEMENT(sTLD_2003_NOTE_TEXT, Text, "note text"),
    ELEMENT(sTLD_2004_NOTE_DATE, QWord, "note date"),
    ELEMENT(sTLD_2005_NOTE_MD5, Bytes, "note md5"),
};

// Ties the property list to ITEM_PROPERTY_COUNT, so adding or removing a property row without
// changing that count stops the build.
static_assert(std::size(kItemProps) == ITEM_PROPERTY_COUNT);

// The list nested under TLD_IM_MULTI_MSG_RECIPIENTS; its single row describes the sTLDs that list
// holds.
constexpr TElement kRecipients[] = {
    ELEMENT(sTLD_IM_RECIPIENT, Text, "account"),
};

// No body row points at this list: it is reached only through CatalogEntryElements and
// AllElementTables. It is still in kAllTables, so its long run of numbers must stay strictly
// ascending like every other list.
constexpr TElement kCatalogEntry[] = {
    ELEMENT(sTLD_CAT_FULL_NAME, Text, "full name"),
    ELEMENT(sTLD_CAT_SHORT_NAME, Text, "short name"),
    ELEMENT(sTLD_CAT_ACCOUNT_IDS_NAME, Text, "account ids name"),
    ELEMENT(sTLD_CAT_DEF_HOST, Text, "default server host"),
    ELEMENT(sTLD_CAT_DEF_PORT, DWord, "default server port"),
    ELEMENT(sTLD_CAT_PRES_STATUSES, Bytes, "presence statuses"),
    ELEMENT(sTLD_CAT_ADDIT_PICS, Bool, "additional status pictures"),
    ELEMENT(sTLD_CAT_ADDIT_PICS_COUNT, Byte, "additional status pictures count"),
    ELEMENT(sTLD_CAT_ADD_ACCS, Bool, "add contacts"),
    ELEMENT(sTLD_CAT_UPD_ACCS, Bool, "update contacts"),
    ELEMENT(sTLD_CAT_DEL_ACCS, Bool, "delete contacts"),
    ELEMENT(sTLD_CAT_VIS_LIST, Bool, "visible list"),
    ELEMENT(sTLD_CAT_INVIS_LIST, Bool, "invisible list"),
    ELEMENT(sTLD_CAT_IGNORE_LIST, Bool, "ignore list"),
    ELEMENT(sTLD_CAT_MOVE_IGNORE, Bool, "move to ignore list"),
    ELEMENT(sTLD_CAT_AUTH_REQUEST, Bool, "authorization requests"),
    ELEMENT(sTLD_CAT_AUTH_REVOKE, Bool, "authorization revocations"),
    ELEMENT(sTLD_CAT_MSG_ACKS, Bool, "message reports"),
    ELEMENT(sTLD_CAT_NOTIF_MSGS, Bool, "notifications"),
    ELEMENT(sTLD_CAT_DETAILS_REQ, Bool, "details requests"),
    ELEMENT(sTLD_CAT_UPD_OWN_DETS, Bool, "update own details"),
    ELEMENT(sTLD_CAT_USERS_SEARCH, Bool, "user search"),
    ELEMENT(sTLD_CAT_AVATARS, Bool, "avatars"),
    ELEMENT(sTLD_CAT_UPD_OWN_AVATAR, Bool, "update own avatar"),
    ELEMENT(sTLD_CAT_OFF_MSG, Bool, "offline messages"),
    ELEMENT(sTLD_CAT_PRES_INFO_REQ, Bool, "presence information requests"),
    ELEMENT(sTLD_CAT_AUTH_REQ_MSGS, Bool, "authorization request texts"),
    ELEMENT(sTLD_CAT_AUTH_REV_MSGS, Bool, "authorization revocation texts"),
    ELEMENT(sTLD_CAT_OWN_MAIL_URL, Bool, "own mail url"),
    ELEMENT(sTLD_CAT_PNG_VERSION, DWord, "status pictures version"),
    ELEMENT(sTLD_CAT_STATUS_PICS_URLS, Text, "status pictures urls"),
    ELEMENT(sTLD_CAT_ADDIT_PICS_URLS, Text, "additional status pictures urls"),
    ELEMENT(sTLD_CAT_CUSTOM_PICS_URLS, Text, "custom status pictures urls"),
    ELEMENT(sTLD_CAT_DETS_NICK_NAME, Bool, "details: nick name"),
    ELEMENT(sTLD_CAT_DETS_FIRST_NAME, Bool, "details: first name"),
    ELEMENT(sTLD_CAT_DETS_LAST_NAME, Bool, "details: last name"),
    ELEMENT(sTLD_CAT_DETS_COUNTRY, Bool, "details: country code"),
    ELEMENT(sTLD_CAT_DETS_REGION, Bool, "details: region/state"),
    ELEMENT(sTLD_CAT_DETS_CITY, Bool, "details: city"),
    ELEMENT(sTLD_CAT_DETS_ZIP, Bool, "details: zip code"),
    ELEMENT(sTLD_CAT_DETS_ADDRESS, Bool, "details: address"),
    ELEMENT(sTLD_CAT_DETS_LANG1, Bool, "details: language 1"),
    ELEMENT(sTLD_CAT_DETS_LANG2, Bool, "details: language 2"),
    ELEMENT(sTLD_CAT_DETS_GENDER, Bool, "details: gender"),
    ELEMENT(sTLD_CAT_DETS_BIRTHDAY, Bool, "details: birthday"),
    ELEMENT(sTLD_CAT_DETS_HOME_PAGE, Bool, "details: home page"),
    ELEMENT(sTLD_CAT_DETS_ABOUT, Bool, "details: about"),
    ELEMENT(sTLD_CAT_DETS_INTERESTS, Bool, "details: interests"),
    ELEMENT(sTLD_CAT_DETS_EMAIL1, Bool, "details: e-mail 1"),
    ELEMENT(sTLD_CAT_DETS_EMAIL2, Bool, "details: e-mail 2"),
    ELEMENT(sTLD_CAT_DETS_HOME_PHONE, Bool, "details: home phone"),
    ELEMENT(sTLD_CAT_DETS_WORK_PHONE, Bool, "details: work phone"),
    ELEMENT(sTLD_CAT_DETS_CELL_PHONE, Bool, "details: cell phone"),
    ELEMENT(sTLD_CAT_DETS_FAX, Bool, "details: fax"),
    ELEMENT(sTLD_CAT_DETS_COMPANY, Bool, "details: company"),
    ELEMENT(sTLD_CAT_DETS_DIV_DEPT, Bool, "details: department"),
    ELEMENT(sTLD_CAT_DETS_POSITION, Bool, "details: position"),
    ELEMENT(sTLD_CAT_SRCH_ACCOUNT, Bool, "search: account"),
    ELEMENT(sTLD_CAT_SRCH_EMAIL, Bool, "search: e-mail"),
    ELEMENT(sTLD_CAT_SRCH_NICK_NAME, Bool, "search: nick name"),
    ELEMENT(sTLD_CAT_SRCH_FIRST_NAME, Bool, "search: first name"),
    ELEMENT(sTLD_CAT_SRCH_LAST_NAME, Bool, "search: last name"),
    ELEMENT(sTLD_CAT_SRCH_GENDER, Bool, "search: gender"),
    ELEMENT(sTLD_CAT_SRCH_AGE, Bool, "search: age"),
    ELEMENT(sTLD_CAT_SRCH_COUNTRY, Bool, "search: country code"),
    ELEMENT(sTLD_CAT_SRCH_CITY, Bool, "search: city"),
    ELEMENT(sTLD_CAT_SRCH_LANGUAGE, Bool, "search: language"),
    ELEMENT(sTLD_CAT_SRCH_INTERESTS, Bool, "search: interests"),
    ELEMENT(sTLD_CAT_SRCH_ZODIAC, Bool, "search: zodiac"),
    ELEMENT(sTLD_CAT_SRCH_ONLINE_ONLY, Bool, "search: online only"),
};

// ---- COM ------------------------------------------------------------------------

constexpr TElement kComHello[] = {
    ELEMENT(TLD_COM_HELLO_ACCOUNT, Text, "account"),
    ELEMENT(TLD_COM_HELLO_COOKIE, Bytes, "cookie"),
    ELEMENT(TLD_COM_HELLO_REGISTRATION, Flag, "registration"),
};
// The hello reply carries an error code, the login key, redirect host and port as two separate
// rows, and the registration hints. The kind given in each row is what the decoder uses to read
// and show the value.
constexpr TElement kComHelloReply[] = {
    ELEMENT(TLD_COM_HELLO_REPLY_ERROR, Word, "error code"),
    ELEMENT(TLD_COM_HELLO_REPLY_KEY, Bytes, "login key"),
    ELEMENT(TLD_COM_HELLO_REPLY_REDIRECT_HOST, Text, "redirect host"),
    ELEMENT(TLD_COM_HELLO_REPLY_REDIRECT_PORT, DWord, "redirect port"),
    ELEMENT(TLD_COM_HELLO_REPLY_REG_ALLOWED, Bool, "registration allowed"),
    ELEMENT(TLD_COM_HELLO_REPLY_REG_URL, Text, "registration url"),
    ELEMENT(TLD_COM_HELLO_REPLY_PLAIN_LOGIN, Flag, "plain login wanted"),
    ELEMENT(TLD_COM_HELLO_REPLY_MIN_VERSION, DWord, "min client version"),
};
// The password row is a SECRET, so Body sets HasSecret for BEX_COM_LOGIN and IsSecretTLD reports
// TLD_COM_LOGIN_PASSWORD. The account and digest rows are not masked.
constexpr TElement kComLogin[] = {
    ELEMENT(TLD_COM_LOGIN_ACCOUNT, Text, "account"),
    ELEMENT(TLD_COM_LOGIN_DIGEST, Bytes, "digest"),
    SECRET(TLD_COM_LOGIN_PASSWORD, Text, "password (base64)"),
};
// The supported families and the family versions are single Bytes rows. No nested table breaks
// them down here, so they are shown as raw octets.
constexpr TElement kComLoginReply[] = {
    ELEMENT(TLD_COM_LOGIN_REPLY_ERROR, Word, "error code"),
    ELEMENT(TLD_COM_LOGIN_REPLY_FAMILIES, Bytes, "supported families"),
    ELEMENT(TLD_COM_LOGIN_REPLY_MAX_BEX_LEN, DWord, "max bex length"),
    ELEMENT(TLD_COM_LOGIN_REPLY_REDIRECT_HOST, Text, "redirect host"),
    ELEMENT(TLD_COM_LOGIN_REPLY_REDIRECT_PORT, DWord, "redirect port"),
    ELEMENT(TLD_COM_LOGIN_REPLY_COOKIE, Bytes, "cookie"),
    ELEMENT(TLD_COM_LOGIN_REPLY_ERROR_TEXT, Text, "error text"),
    ELEMENT(TLD_COM_LOGIN_REPLY_VERSIONS, Bytes, "family versions"),
};
// The only element of the server's closing message is its reason code.
constexpr TElement kComBye[] = {
    ELEMENT(TLD_COM_BYE_REASON, Word, "reason code"),
};
// Only the new password is SECRET; the security e-mail and the server key are shown as they are.
constexpr TElement kComRegReq[] = {
    ELEMENT(TLD_COM_REG_REQ_ACCOUNT, Text, "new account"),
    SECRET(TLD_COM_REG_REQ_PASSWORD, Text, "new password"),
    ELEMENT(TLD_COM_REG_REQ_SEC_EMAIL, Text, "security e-mail"),
    ELEMENT(TLD_COM_REG_REQ_SRV_KEY, Bytes, "server key"),
};
// The result code, then the account name rules the server gives back: allowed characters,
// forbidden first and last characters, and the minimum length.
constexpr TElement kComRegReply[] = {
    ELEMENT(TLD_COM_REG_REPLY_RESULT, Word, "result code"),
    ELEMENT(TLD_COM_REG_REPLY_ALLOWED_CHARS, Text, "allowed chars"),
    ELEMENT(TLD_COM_REG_REPLY_DISALL_FIRST, Text, "disallowed first chars"),
    ELEMENT(TLD_COM_REG_REPLY_DISALL_LAST, Text, "disallowed last chars"),
    ELEMENT(TLD_COM_REG_REPLY_MIN_ACC_LEN, DWord, "min account length"),
};

// ---- CL -------------------------------------------------------------------------

constexpr TElement kClParamsReply[] = {
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_GROUPS, DWord, "max groups"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_GROUP_NAME_LEN, DWord, "max group name length"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_CONTACTS, DWord, "max contacts"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_ACCOUNT_LEN, DWord, "max account length"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_CONTACT_NAME_LEN, DWord, "max contact name length"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_AUTH_REASON_LEN, DWord, "max auth reason length"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_USER_STLDS, DWord, "max user stlds"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_USER_STLD_LEN, DWord, "max user stld length"),
    ELEMENT(TLD_CL_PARAMS_REPLY_OFFLINE_AUTHS, DWord, "offline auth messages"),
    ELEMENT(TLD_CL_PARAMS_REPLY_AUTO_REMOVE_AUTH, Bool, "auto remove auth"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_NOTES, DWord, "max notes"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_NOTE_NAME_LEN, DWord, "max note name length"),
    ELEMENT(TLD_CL_PARAMS_REPLY_MAX_NOTE_TEXT_LEN, DWord, "max note text length"),
};
// The whole contact list arrives as one Bytes row rather than a nested table, so its items are not
// described here.
constexpr TElement kClListReply[] = {
    ELEMENT(TLD_CL_LIST_REPLY_LIST, Bytes, "contact list"),
};
// The list request has an empty body; the reply carries only the list hash.
constexpr TElement kClVerifyReply[] = {
    ELEMENT(TLD_CL_VERIFY_REPLY_HASH, Bytes, "list hash"),
};
// The new item's data is a nested list described by kItemProps, the same table used by the update
// and by the server's item operations.
constexpr TElement kClAddItem[] = {
    ELEMENT(TLD_CL_ADD_ITEM_TYPE, Word, "item type"),
    ELEMENT(TLD_CL_ADD_ITEM_GROUP, DWord, "parent group id"),
    NESTED(TLD_CL_ADD_ITEM_PROPS, kItemProps, "item data"),
};
// Shares TLD_CL_EDIT_REPLY_RESULT with kClEditReply and adds the new item's id. A number only has
// to be unique within one list, not across lists.
constexpr TElement kClAddItemReply[] = {
    ELEMENT(TLD_CL_EDIT_REPLY_RESULT, Word, "result code"),
    ELEMENT(TLD_CL_EDIT_REPLY_ITEM_ID, DWord, "new item id"),
};
// A delete names only the item id.
constexpr TElement kClDelItem[] = {
    ELEMENT(TLD_CL_DEL_ITEM_ID, DWord, "item id"),
};
// Like an add, except that the item is named by its id instead of a type, and its props are the
// same kItemProps nested list.
constexpr TElement kClUpdItem[] = {
    ELEMENT(TLD_CL_UPD_ITEM_ID, DWord, "item id"),
    ELEMENT(TLD_CL_UPD_ITEM_GROUP, DWord, "new parent group id"),
    NESTED(TLD_CL_UPD_ITEM_PROPS, kItemProps, "item data"),
};
// The reply to a delete or an update.
constexpr TElement kClEditReply[] = {
    ELEMENT(TLD_CL_EDIT_REPLY_RESULT, Word, "result code"),
};
// Requests and revocations; only the server adds the offline elements.
constexpr TElement kClAuthReqOrRevoke[] = {
    ELEMENT(TLD_CL_AUTH_ACCOUNT, Text, "account"),
    ELEMENT(TLD_CL_AUTH_REASON, Text, "reason"),
    ELEMENT(TLD_CL_AUTH_OFFLINE, Flag, "offline"),
    ELEMENT(TLD_CL_AUTH_OFFLINE_DT, Date, "offline time"),
    kTransp,
};
// The reply code takes the place of the reason text. The offline rows and the shared transport row
// match the request list.
constexpr TElement kClAuthReply[] = {
    ELEMENT(TLD_CL_AUTH_ACCOUNT, Text, "account"),
    ELEMENT(TLD_CL_AUTH_REPLY_CODE, Word, "reply code"),
    ELEMENT(TLD_CL_AUTH_OFFLINE, Flag, "offline"),
    ELEMENT(TLD_CL_AUTH_OFFLINE_DT, Date, "offline time"),
    kTransp,
};
// Sent by the server to report a change to a list item: the operation code, item type, ids and the
// item's nested props.
constexpr TElement kClItemOper[] = {
    ELEMENT(TLD_CL_ITEM_OPER_CODE, Word, "operation"),       ELEMENT(TLD_CL_ITEM_OPER_ITEM_TYPE, Word, "item type"),
    ELEMENT(TLD_CL_ITEM_OPER_ITEM_ID, DWord, "item id"),     ELEMENT(TLD_CL_ITEM_OPER_GROUP_ID, DWord, "group id"),
    NESTED(TLD_CL_ITEM_OPER_PROPS, kItemProps, "item data"),
};

// ---- PRES -----------------------------------------------------------------------

constexpr TElement kPresParamsReply[] = {
    ELEMENT(TLD_PRES_PARAMS_REPLY_MAX_STATUS_NAME_LEN, DWord, "max status name length"),
    ELEMENT(TLD_PRES_PARAMS_REPLY_MAX_PIC_DESC_LEN, DWord, "max status pic desc length"),
    ELEMENT(TLD_PRES_PARAMS_REPLY_MAX_CLIENT_NAME_LEN, DWord, "max client name length"),
    ELEMENT(TLD_PRES_PARAMS_REPLY_MAX_CAPS, DWord, "max caps"),
    ELEMENT(TLD_PRES_PARAMS_REPLY_REQ_OPT_FLAGS, DWord, "required presence flags"),
};
// The client's capability and identity block, sent once per session: caps, client type, name,
// version, language, OS, description, flags and host.
constexpr TElement kPresSetCaps[] = {
    ELEMENT(TLD_PRES_SET_CAPS_CAPS, Bytes, "caps"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_TYPE, Word, "client type"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_NAME, Text, "client name"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_VER, Bytes, "client version"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_LANG, Word, "client language"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_OS, Text, "client os"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_DESC, Text, "client description"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_FLAGS, DWord, "client flags"),
    ELEMENT(TLD_PRES_SET_CAPS_CLIENT_HOST, Text, "client host"),
};
// The client's own status, status name and status picture number with its description.
constexpr TElement kPresSetStatus[] = {
    ELEMENT(TLD_PRES_SET_STATUS_STATUS, DWord, "status"),
    ELEMENT(TLD_PRES_SET_STATUS_NAME, Text, "status name"),
    ELEMENT(TLD_PRES_SET_STATUS_PIC_NUM, DWord, "status pic number"),
    ELEMENT(TLD_PRES_SET_STATUS_PIC_DESC, Text, "status pic description"),
};
// The longest PRES list. kTransp is last, so the ascending check requires TLD_TRANSP_ID to be
// above every other number in it.
constexpr TElement kPresContactOnline[] = {
    ELEMENT(TLD_PRES_CONTACT_ONLINE_ACCOUNT, Text, "account"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_STATUS, DWord, "status"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_STATUS_NAME, Text, "status name"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_PIC_NUM, DWord, "status pic number"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_PIC_DESC, Text, "status pic description"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CAPS, Bytes, "client caps"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_TYPE, Word, "client type"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_NAME, Text, "client name"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_VER, Bytes, "client version"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_ONLINE_SINCE, Date, "online since"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_REG_DATE, Date, "registration date"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_AVATAR_HASH, Bytes, "avatar hash"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_IP, Text, "client ip"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_PIC_ID, Bytes, "status pic id"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_OS, Text, "client os"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_DESC, Text, "client description"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CUST_PIC_ID, Byte, "custom status pic id"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_ID_BLK, Bytes, "client id block"),
    ELEMENT(TLD_PRES_CONTACT_ONLINE_CLIENT_HOST, Text, "client host"),
    kTransp,
};
// Only the account going offline, plus the transport row for contacts on a transport.
constexpr TElement kPresContactOffline[] = {
    ELEMENT(TLD_PRES_CONTACT_OFFLINE_ACCOUNT, Text, "account"),
    kTransp,
};
// The own presence information request and the mail url request.
constexpr TElement kPresTranspOnly[] = {
    kTransp,
};
// The presence information reply: dates, current and previous address, instance count and a server
// description.
constexpr TElement kPresInfo[] = {
    ELEMENT(TLD_PRES_INFO_ACCOUNT, Text, "account"),
    ELEMENT(TLD_PRES_INFO_REG_DATE, Date, "registration date"),
    ELEMENT(TLD_PRES_INFO_ONLINE_SINCE, Date, "online since"),
    ELEMENT(TLD_PRES_INFO_PREV_ONLINE, Date, "previous online"),
    ELEMENT(TLD_PRES_INFO_CUR_IP, Text, "current ip"),
    ELEMENT(TLD_PRES_INFO_PREV_IP, Text, "previous ip"),
    ELEMENT(TLD_PRES_INFO_INST_COUNT, Word, "instance count"),
    ELEMENT(TLD_PRES_INFO_SRV_DESCR, Text, "server description"),
    kTransp,
};
// A mail notification: unread count, new-mail flag, the sender and subject, and a URL to open.
constexpr TElement kPresMailNotif[] = {
    ELEMENT(TLD_PRES_MAIL_NOTIF_TOTAL_UNREAD, DWord, "total unread"),
    ELEMENT(TLD_PRES_MAIL_NOTIF_NEW_MAIL, Bool, "new mail"),
    ELEMENT(TLD_PRES_MAIL_NOTIF_RCVR_EMAIL, Text, "receiver e-mail"),
    ELEMENT(TLD_PRES_MAIL_NOTIF_SENDER_NAME, Text, "sender name"),
    ELEMENT(TLD_PRES_MAIL_NOTIF_SENDER_EMAIL, Text, "sender e-mail"),
    ELEMENT(TLD_PRES_MAIL_NOTIF_SUBJECT, Text, "subject"),
    ELEMENT(TLD_PRES_MAIL_NOTIF_TEXT, Text, "text"),
    ELEMENT(TLD_PRES_MAIL_NOTIF_CLICK_URL, Text, "click url"),
    kTransp,
};
// Reply to the mail URL request (kPresTranspOnly); it carries the URL and the transport row.
constexpr TElement kPresMailUrl[] = {
    ELEMENT(TLD_PRES_MAIL_URL_URL, Text, "url"),
    kTransp,
};

// ---- IM -------------------------------------------------------------------------

constexpr TElement kImParamsReply[] = {
    ELEMENT(TLD_IM_PARAMS_REPLY_MAX_ACCOUNT_LEN, DWord, "max account length"),
    ELEMENT(TLD_IM_PARAMS_REPLY_MAX_MSG_LEN, DWord, "max message length"),
    ELEMENT(TLD_IM_PARAMS_REPLY_OFFLINE_MSGS, DWord, "offline messages"),
    ELEMENT(TLD_IM_PARAMS_REPLY_MULTIPLE, Bool, "multiple enabled"),
};
// An outgoing message. It has no offline or system rows; those appear only in kImMsgIn.
constexpr TElement kImMsgOut[] = {
    ELEMENT(TLD_IM_MSG_ACCOUNT, Text, "account"),
    ELEMENT(TLD_IM_MSG_UNIQ_ID, DWord, "unique id"),
    ELEMENT(TLD_IM_MSG_TYPE, DWord, "message type"),
    ELEMENT(TLD_IM_MSG_DATA, Bytes, "message data"),
    ELEMENT(TLD_IM_MSG_ACK_REQUIRED, Flag, "report requested"),
    ELEMENT(TLD_IM_MSG_ENCRYP_TYPE, DWord, "encryption type"),
    kTransp,
};
// Same rows as kImMsgOut up to the encryption type, then the offline flag and time and the system
// message flag and position, all before kTransp.
constexpr TElement kImMsgIn[] = {
    ELEMENT(TLD_IM_MSG_ACCOUNT, Text, "account"),
    ELEMENT(TLD_IM_MSG_UNIQ_ID, DWord, "unique id"),
    ELEMENT(TLD_IM_MSG_TYPE, DWord, "message type"),
    ELEMENT(TLD_IM_MSG_DATA, Bytes, "message data"),
    ELEMENT(TLD_IM_MSG_ACK_REQUIRED, Flag, "report requested"),
    ELEMENT(TLD_IM_MSG_ENCRYP_TYPE, DWord, "encryption type"),
    ELEMENT(TLD_IM_MSG_OFFLINE, Flag, "offline"),
    ELEMENT(TLD_IM_MSG_OFFLINE_DT, Date, "offline time"),
    ELEMENT(TLD_IM_MSG_SYSTEM, Flag, "system message"),
    ELEMENT(TLD_IM_MSG_SYS_POS, Byte, "system message position"),
    kTransp,
};
// A delivery report names the account and the unique id of the message it answers.
constexpr TElement kImMsgReport[] = {
    ELEMENT(TLD_IM_MSG_REPORT_ACCOUNT, Text, "account"),
    ELEMENT(TLD_IM_MSG_REPORT_UNIQ_ID, DWord, "unique id"),
    kTransp,
};
// A notification: the account, a type and a value, passed through as DWords.
constexpr TElement kImNotify[] = {
    ELEMENT(TLD_IM_NOTIFY_ACCOUNT, Text, "account"),
    ELEMENT(TLD_IM_NOTIFY_TYPE, DWord, "notification type"),
    ELEMENT(TLD_IM_NOTIFY_VALUE, DWord, "notification value"),
    kTransp,
};
// Has no kTransp row, so FindElement finds no transport id in a key request.
constexpr TElement kImKeyReq[] = {
    ELEMENT(TLD_IM_KEY_ACCOUNT, Text, "account"),
};
// Carries the public key with its encryption type; like the request, it has no transport row.
constexpr TElement kImKeyReply[] = {
    ELEMENT(TLD_IM_KEY_ACCOUNT, Text, "account"),
    ELEMENT(TLD_IM_KEY_ENCRYPT_TYPE, DWord, "encryption type"),
    ELEMENT(TLD_IM_KEY_PUB_KEY, Bytes, "public key"),
};
// Has no account or unique id row; the recipients come as the nested kRecipients list, followed by
// one data row.
constexpr TElement kImMultiMsg[] = {
    NESTED(TLD_IM_MULTI_MSG_RECIPIENTS, kRecipients, "recipients"),
    ELEMENT(TLD_IM_MULTI_MSG_DATA, Bytes, "message data"),
};

// ---- UD -------------------------------------------------------------------------

constexpr TElement kUdParamsReply[] = {
    ELEMENT(TLD_UD_PARAMS_REPLY_MAX_ACCOUNT_LEN, DWord, "max account length"),
    ELEMENT(TLD_UD_PARAMS_REPLY_MAX_FIELD_LEN, DWord, "max details field length"),
    ELEMENT(TLD_UD_PARAMS_REPLY_MAX_ABOUT_LEN, DWord, "max about field length"),
    ELEMENT(TLD_UD_PARAMS_REPLY_SEC_EMAIL_CHANGE, Bool, "secure e-mail change allowed"),
    ELEMENT(TLD_UD_PARAMS_REPLY_PASSWORD_CHANGE, Bool, "password change allowed"),
    ELEMENT(TLD_UD_PARAMS_REPLY_SECURE_URL, Text, "secure settings url"),
};
// A details request names the account and, for transport contacts, the transport.
constexpr TElement kUdDetailsReq[] = {
    ELEMENT(TLD_UD_DETAILS_REQ_ACCOUNT, Text, "account"),
    kTransp,
};
// Begins with a result code and includes the secure e-mail, which the update list lacks; that
// address is changed only through BEX_UD_SECURE_UPD.
constexpr TElement kUdDetailsReply[] = {
    ELEMENT(TLD_UD_DETAILS_REPLY_RESULT, Word, "result code"),
    ELEMENT(TLD_UD_DETAILS_REPLY_ACCOUNT, Text, "account"),
    ELEMENT(TLD_UD_DETAILS_REPLY_SECURE_EMAIL, Text, "secure e-mail"),
    ELEMENT(TLD_UD_DETAILS_REPLY_NICK_NAME, Text, "nick name"),
    ELEMENT(TLD_UD_DETAILS_REPLY_FIRST_NAME, Text, "first name"),
    ELEMENT(TLD_UD_DETAILS_REPLY_LAST_NAME, Text, "last name"),
    ELEMENT(TLD_UD_DETAILS_REPLY_COUNTRY, Word, "country code"),
    ELEMENT(TLD_UD_DETAILS_REPLY_REGION, Text, "region/state"),
    ELEMENT(TLD_UD_DETAILS_REPLY_CITY, Text, "city"),
    ELEMENT(TLD_UD_DETAILS_REPLY_ZIP, Text, "zip code"),
    ELEMENT(TLD_UD_DETAILS_REPLY_ADDRESS, Text, "address"),
    ELEMENT(TLD_UD_DETAILS_REPLY_LANG1, Word, "language 1"),
    ELEMENT(TLD_UD_DETAILS_REPLY_LANG2, Word, "language 2"),
    ELEMENT(TLD_UD_DETAILS_REPLY_GENDER, Byte, "gender"),
    ELEMENT(TLD_UD_DETAILS_REPLY_BIRTHDAY, Date, "birthday"),
    ELEMENT(TLD_UD_DETAILS_REPLY_HOME_PAGE, Text, "home page"),
    ELEMENT(TLD_UD_DETAILS_REPLY_ABOUT, Text, "about"),
    ELEMENT(TLD_UD_DETAILS_REPLY_INTERESTS, Text, "interests"),
    ELEMENT(TLD_UD_DETAILS_REPLY_EMAIL1, Text, "e-mail 1"),
    ELEMENT(TLD_UD_DETAILS_REPLY_EMAIL2, Text, "e-mail 2"),
    ELEMENT(TLD_UD_DETAILS_REPLY_HOME_PHONE, Text, "home phone"),
    ELEMENT(TLD_UD_DETAILS_REPLY_WORK_PHONE, Text, "work phone"),
    ELEMENT(TLD_UD_DETAILS_REPLY_CELL_PHONE, Text, "cell phone"),
    ELEMENT(TLD_UD_DETAILS_REPLY_FAX, Text, "fax"),
    ELEMENT(TLD_UD_DETAILS_REPLY_HIDE_STATUS, Bool, "hide status"),
    ELEMENT(TLD_UD_DETAILS_REPLY_COMPANY, Text, "company"),
    ELEMENT(TLD_UD_DETAILS_REPLY_DIV_DEPT, Text, "department"),
    ELEMENT(TLD_UD_DETAILS_REPLY_POSITION, Text, "position"),
    kTransp,
};
// The editable detail fields in the same order as the reply, without the result code and the
// secure e-mail.
constexpr TElement kUdDetailsUpd[] = {
    ELEMENT(TLD_UD_DETAILS_UPD_ACCOUNT, Text, "account"),
    ELEMENT(TLD_UD_DETAILS_UPD_NICK_NAME, Text, "nick name"),
    ELEMENT(TLD_UD_DETAILS_UPD_FIRST_NAME, Text, "first name"),
    ELEMENT(TLD_UD_DETAILS_UPD_LAST_NAME, Text, "last name"),
    ELEMENT(TLD_UD_DETAILS_UPD_COUNTRY, Word, "country code"),
    ELEMENT(TLD_UD_DETAILS_UPD_REGION, Text, "region/state"),
    ELEMENT(TLD_UD_DETAILS_UPD_CITY, Text, "city"),
    ELEMENT(TLD_UD_DETAILS_UPD_ZIP, Text, "zip code"),
    ELEMENT(TLD_UD_DETAILS_UPD_ADDRESS, Text, "address"),
    ELEMENT(TLD_UD_DETAILS_UPD_LANG1, Word, "language 1"),
    ELEMENT(TLD_UD_DETAILS_UPD_LANG2, Word, "language 2"),
    ELEMENT(TLD_UD_DETAILS_UPD_GENDER, Byte, "gender"),
    ELEMENT(TLD_UD_DETAILS_UPD_BIRTHDAY, Date, "birthday"),
    ELEMENT(TLD_UD_DETAILS_UPD_HOME_PAGE, Text, "home page"),
    ELEMENT(TLD_UD_DETAILS_UPD_ABOUT, Text, "about"),
    ELEMENT(TLD_UD_DETAILS_UPD_INTERESTS, Text, "interests"),
    ELEMENT(TLD_UD_DETAILS_UPD_EMAIL1, Text, "e-mail 1"),
    ELEMENT(TLD_UD_DETAILS_UPD_EMAIL2, Text, "e-mail 2"),
    ELEMENT(TLD_UD_DETAILS_UPD_HOME_PHONE, Text, "home phone"),
    ELEMENT(TLD_UD_DETAILS_UPD_WORK_PHONE, Text, "work phone"),
    ELEMENT(TLD_UD_DETAILS_UPD_CELL_PHONE, Text, "cell phone"),
    ELEMENT(TLD_UD_DETAILS_UPD_FAX, Text, "fax"),
    ELEMENT(TLD_UD_DETAILS_UPD_HIDE_STATUS, Bool, "hide status"),
    ELEMENT(TLD_UD_DETAILS_UPD_COMPANY, Text, "company"),
    ELEMENT(TLD_UD_DETAILS_UPD_DIV_DEPT, Text, "department"),
    ELEMENT(TLD_UD_DETAILS_UPD_POSITION, Text, "position"),
    kTransp,
};
// Result of a details update, with the transport row.
constexpr TElement kUdDetailsUpdReply[] = {
    ELEMENT(TLD_UD_DETAILS_UPD_REPLY_RESULT, Word, "result code"),
    kTransp,
};
// One row per search criterion. The online-only criterion is a Flag, a kind with no value to read,
// so its presence alone carries it.
constexpr TElement kUdSearchReq[] = {
    ELEMENT(TLD_UD_SEARCH_REQ_ACCOUNT, Text, "account"),
    ELEMENT(TLD_UD_SEARCH_REQ_EMAIL, Text, "e-mail"),
    ELEMENT(TLD_UD_SEARCH_REQ_NICK_NAME, Text, "nick name"),
    ELEMENT(TLD_UD_SEARCH_REQ_FIRST_NAME, Text, "first name"),
    ELEMENT(TLD_UD_SEARCH_REQ_LAST_NAME, Text, "last name"),
    ELEMENT(TLD_UD_SEARCH_REQ_COUNTRY, Word, "country code"),
    ELEMENT(TLD_UD_SEARCH_REQ_CITY, Text, "city"),
    ELEMENT(TLD_UD_SEARCH_REQ_LANGUAGE, Word, "language"),
    ELEMENT(TLD_UD_SEARCH_REQ_GENDER, Byte, "gender"),
    ELEMENT(TLD_UD_SEARCH_REQ_AGE_MIN, Byte, "min age"),
    ELEMENT(TLD_UD_SEARCH_REQ_AGE_MAX, Byte, "max age"),
    ELEMENT(TLD_UD_SEARCH_REQ_ZODIAC, Byte, "zodiac"),
    ELEMENT(TLD_UD_SEARCH_REQ_INTERESTS, Text, "interests"),
    ELEMENT(TLD_UD_SEARCH_REQ_ONLINE_ONLY, Flag, "online only"),
    kTransp,
};
// Each found user comes in a reply of its own. The LAST flag marks the final one, and TOTAL
// carries a count.
constexpr TElement kUdSearchReply[] = {
    ELEMENT(TLD_UD_SEARCH_REPLY_RESULT, Word, "result code"),
    ELEMENT(TLD_UD_SEARCH_REPLY_ACCOUNT, Text, "account"),
    ELEMENT(TLD_UD_SEARCH_REPLY_NICK_NAME, Text, "nick name"),
    ELEMENT(TLD_UD_SEARCH_REPLY_FIRST_NAME, Text, "first name"),
    ELEMENT(TLD_UD_SEARCH_REPLY_LAST_NAME, Text, "last name"),
    ELEMENT(TLD_UD_SEARCH_REPLY_GENDER, Byte, "gender"),
    ELEMENT(TLD_UD_SEARCH_REPLY_AGE, Byte, "age"),
    ELEMENT(TLD_UD_SEARCH_REPLY_ONLINE, Flag, "online"),
    ELEMENT(TLD_UD_SEARCH_REPLY_LAST, Flag, "last result"),
    ELEMENT(TLD_UD_SEARCH_REPLY_TOTAL, DWord, "total count"),
    ELEMENT(TLD_UD_SEARCH_REPLY_PIC_INDEX, DWord, "status pic index"),
    kTransp,
};
// Two SECRET rows, the current and the new password. The new secure e-mail row is shown unmasked.
constexpr TElement kUdSecureUpd[] = {
    ELEMENT(TLD_UD_SECURE_UPD_ACCOUNT, Text, "account"),
    SECRET(TLD_UD_SECURE_UPD_CUR_PASSWORD, Text, "current password"),
    ELEMENT(TLD_UD_SECURE_UPD_NEW_EMAIL, Text, "new secure e-mail"),
    SECRET(TLD_UD_SECURE_UPD_NEW_PASSWORD, Text, "new password"),
};
// The secure update reply holds only a result code.
constexpr TElement kUdSecureUpdReply[] = {
    ELEMENT(TLD_UD_SECURE_UPD_REPLY_RESULT, Word, "result code"),
};

// ---- UA -------------------------------------------------------------------------

constexpr TElement kUaParamsReply[] = {
    ELEMENT(TLD_UA_PARAMS_REPLY_MAX_SIZE, DWord, "max avatar size"),
    ELEMENT(TLD_UA_PARAMS_REPLY_HASH, Bytes, "own avatar hash"),
};
// An avatar is requested by its hash.
constexpr TElement kUaAvatarReq[] = {
    ELEMENT(TLD_UA_AVATAR_REQ_HASH, Bytes, "avatar hash"),
    kTransp,
};
// The reply repeats the hash next to the result code and the picture octets.
constexpr TElement kUaAvatarReply[] = {
    ELEMENT(TLD_UA_AVATAR_REPLY_RESULT, Word, "result code"),
    ELEMENT(TLD_UA_AVATAR_REPLY_HASH, Bytes, "avatar hash"),
    ELEMENT(TLD_UA_AVATAR_REPLY_PICTURE, Bytes, "avatar picture"),
    kTransp,
};
// Setting the own avatar sends both the hash and the picture.
constexpr TElement kUaAvatarSet[] = {
    ELEMENT(TLD_UA_AVATAR_SET_HASH, Bytes, "avatar hash"),
    ELEMENT(TLD_UA_AVATAR_SET_PICTURE, Bytes, "avatar picture"),
    kTransp,
};
// Result of setting the avatar, with the transport row.
constexpr TElement kUaAvatarSetReply[] = {
    ELEMENT(TLD_UA_AVATAR_SET_REPLY_RESULT, Word, "result code"),
    kTransp,
};

// ---- FT -------------------------------------------------------------------------

constexpr TElement kFtParamsReply[] = {
    ELEMENT(TLD_FT_PARAMS_REPLY_MAX_ACCOUNT_LEN, DWord, "max account length"),
    ELEMENT(TLD_FT_PARAMS_REPLY_MAX_HOST_LEN, DWord, "max host/ip length"),
    ELEMENT(TLD_FT_PARAMS_REPLY_MAX_FILE_NAME_LEN, DWord, "max file name length"),
    ELEMENT(TLD_FT_PARAMS_REPLY_MAX_FILE_PATH_LEN, DWord, "max file path length"),
    ELEMENT(TLD_FT_PARAMS_REPLY_ENABLED, Bool, "file transfer enabled"),
    ELEMENT(TLD_FT_PARAMS_REPLY_PROXIED, Bool, "proxied transfer enabled"),
    ELEMENT(TLD_FT_PARAMS_REPLY_PROXY_HOST, Text, "proxy host"),
    ELEMENT(TLD_FT_PARAMS_REPLY_PROXY_PORT, DWord, "proxy port"),
};
// The transfer id and the total files size are QWords, the kind matching the int64_t FtUniqID and
// FilesSize of TFileMsg.
constexpr TElement kFtFileOffer[] = {
    ELEMENT(TLD_FT_FILE_OFFER_ACCOUNT, Text, "account"),
    ELEMENT(TLD_FT_FILE_OFFER_TRANSFER_ID, QWord, "transfer id"),
    ELEMENT(TLD_FT_FILE_OFFER_FILES_COUNT, DWord, "files count"),
    ELEMENT(TLD_FT_FILE_OFFER_FILES_SIZE, QWord, "files size"),
    ELEMENT(TLD_FT_FILE_OFFER_FILE_NAME, Text, "file name"),
    ELEMENT(TLD_FT_FILE_OFFER_CLIENT_IP, Text, "client address"),
    ELEMENT(TLD_FT_FILE_OFFER_CLIENT_PORT, DWord, "client port"),
    ELEMENT(TLD_FT_FILE_OFFER_PROXY_HOST, Text, "proxy host"),
    ELEMENT(TLD_FT_FILE_OFFER_PROXY_PORT, DWord, "proxy port"),
};
// A reply repeats the transfer id and adds a code and the answering client's address and port.
constexpr TElement kFtFileReply[] = {
    ELEMENT(TLD_FT_FILE_REPLY_ACCOUNT, Text, "account"),
    ELEMENT(TLD_FT_FILE_REPLY_TRANSFER_ID, QWord, "transfer id"),
    ELEMENT(TLD_FT_FILE_REPLY_CODE, Word, "code"),
    ELEMENT(TLD_FT_FILE_REPLY_CLIENT_IP, Text, "client address"),
    ELEMENT(TLD_FT_FILE_REPLY_CLIENT_PORT, DWord, "client port"),
};
// A control message names the account, the transfer id and a code; it carries no addresses.
constexpr TElement kFtFileCtrl[] = {
    ELEMENT(TLD_FT_FILE_CTRL_ACCOUNT, Text, "account"),
    ELEMENT(TLD_FT_FILE_CTRL_TRANSFER_ID, QWord, "transfer id"),
    ELEMENT(TLD_FT_FILE_CTRL_CODE, Word, "code"),
};

// ---- TP -------------------------------------------------------------------------

constexpr TElement kTpParamsReply[] = {
    ELEMENT(TLD_TP_PARAMS_REPLY_MAX_PER_CLIENT, DWord, "max transports per client"),
    ELEMENT(TLD_TP_PARAMS_REPLY_CATALOG, Bytes, "transport catalogue"),
};
// Sent by the server when a transport item is ready: its transport id and an options block in
// Bytes.
constexpr TElement kTpItemReady[] = {
    ELEMENT(TLD_TP_ITEM_READY_TRANSP, DWord, "transport id"),
    ELEMENT(TLD_TP_ITEM_READY_OPTIONS, Bytes, "transport options"),
};
// The password is a Bytes row marked SECRET, unlike the Text passwords of COM and UD. IsSecretTLD
// does not depend on the kind, only on the secret mark.
constexpr TElement kTpSettings[] = {
    ELEMENT(TLD_TP_SETTINGS_ITEM_ID, DWord, "item id"),           SECRET(TLD_TP_SETTINGS_PASSWORD, Bytes, "password"),
    ELEMENT(TLD_TP_SETTINGS_HOST, Text, "server host"),           ELEMENT(TLD_TP_SETTINGS_PORT, DWord, "server port"),
    ELEMENT(TLD_TP_SETTINGS_OPTIONS, Bytes, "transport options"),
};
// The server's answer to a settings message: transport id and result code.
constexpr TElement kTpUpdReply[] = {
    ELEMENT(TLD_TP_UPD_REPLY_TRANSP, DWord, "transport id"),
    ELEMENT(TLD_TP_UPD_REPLY_RESULT, Word, "result code"),
};
// Client command for a transport item: connection code, status and status picture.
constexpr TElement kTpManage[] = {
    ELEMENT(TLD_TP_MANAGE_ITEM_ID, DWord, "item id"),
    ELEMENT(TLD_TP_MANAGE_CODE, Word, "connection code"),
    ELEMENT(TLD_TP_MANAGE_STATUS, DWord, "status"),
    ELEMENT(TLD_TP_MANAGE_PIC_NUM, DWord, "status pic number"),
    ELEMENT(TLD_TP_MANAGE_PIC_DESC, Text, "status pic description"),
};
// The server reports a new state code for a transport.
constexpr TElement kTpStateChanged[] = {
    ELEMENT(TLD_TP_STATE_CHANGED_TRANSP, DWord, "transport id"),
    ELEMENT(TLD_TP_STATE_CHANGED_STATE, Word, "state code"),
};
// The notification the server asks the client to show, as stored in TShowNotifInfo.
constexpr TElement kTpShowNotif[] = {
    ELEMENT(TLD_TP_SHOW_NOTIF_TRANSP, DWord, "transport id"), ELEMENT(TLD_TP_SHOW_NOTIF_AUTO_CLOSE, Bool, "auto close"),
    ELEMENT(TLD_TP_SHOW_NOTIF_WARNING, Bool, "warning"),      ELEMENT(TLD_TP_SHOW_NOTIF_TITLE, Text, "title"),
    ELEMENT(TLD_TP_SHOW_NOTIF_CONTENT, Text, "content"),
};
// A transport's avatar hash, pushed by the server.
constexpr TElement kTpAvatarHash[] = {
    ELEMENT(TLD_TP_AVATAR_HASH_TRANSP, DWord, "transport id"),
    ELEMENT(TLD_TP_AVATAR_HASH_HASH, Bytes, "avatar hash"),
};

#undef ELEMENT
#undef SECRET
#undef NESTED

// ---- bodies by family and subtype -----------------------------------------------

using TTable = std::span<const TElement>;

// One body row: the subtype, its element list and whether that list holds a secret. The secret
// mark is computed once by Body so that HasSecretTLD needs no scan.
struct TBody {
    // Must equal the row's position + 1; BodiesInSubtypeOrder checks this.
    uint16_t BexSub = 0;
    // Empty for subtypes whose body is empty or ignored; ElementsOf returns it as it is.
    TTable Elements;
    // Set only by Body from the top-level rows; the rows of nested tables such as kItemProps are
    // not scanned.
    bool HasSecret = false;
};

// The default empty list lets Body(BEX_COM_PING) build a row with no elements and HasSecret false.
constexpr TBody Body(uint16_t BexSub, TTable Elements = {}) {
    // std::any_of is constexpr, so this runs while the tables are built at compile time. On an
    // empty list it yields false.
    const bool secret = std::any_of(Elements.begin(), Elements.end(), [](const TElement& e) { return e.Secret; });
    // The element list is held as a span over the static table, not copied.
    return TBody{BexSub, Elements, secret};
}

// One row per subtype, in subtype order (checked below); subtypes with an
// empty or ignored body have no elements.
constexpr TBody kCom[] = {
    Body(BEX_COM_HELLO, kComHello),
    Body(BEX_COM_HELLO_REPLY, kComHelloReply),
    Body(BEX_COM_LOGIN, kComLogin),
    Body(BEX_COM_LOGIN_REPLY, kComLoginReply),
    Body(BEX_COM_BYE, kComBye),
    Body(BEX_COM_PING),
    Body(BEX_COM_PONG),
    Body(BEX_COM_REG_REQ, kComRegReq),
    Body(BEX_COM_REG_REPLY, kComRegReply),
};
// The delete and update replies share kClEditReply, the request and revocation share
// kClAuthReqOrRevoke, and the three offline-auth subtypes have empty lists.
constexpr TBody kCl[] = {
    Body(BEX_CL_PARAMS_REQ),
    Body(BEX_CL_PARAMS_REPLY, kClParamsReply),
    Body(BEX_CL_LIST_REQ),
    Body(BEX_CL_LIST_REPLY, kClListReply),
    Body(BEX_CL_VERIFY_REQ),
    Body(BEX_CL_VERIFY_REPLY, kClVerifyReply),
    Body(BEX_CL_ADD_ITEM, kClAddItem),
    Body(BEX_CL_ADD_ITEM_REPLY, kClAddItemReply),
    Body(BEX_CL_DEL_ITEM, kClDelItem),
    Body(BEX_CL_DEL_ITEM_REPLY, kClEditReply),
    Body(BEX_CL_UPD_ITEM, kClUpdItem),
    Body(BEX_CL_UPD_ITEM_REPLY, kClEditReply),
    Body(BEX_CL_AUTH_REQ, kClAuthReqOrRevoke),
    Body(BEX_CL_AUTH_REPLY, kClAuthReply),
    Body(BEX_CL_AUTH_REVOKE, kClAuthReqOrRevoke),
    Body(BEX_CL_OFFAUTH_REQ),
    Body(BEX_CL_OFFAUTH_DONE),
    Body(BEX_CL_OFFAUTH_DEL),
    Body(BEX_CL_ITEM_OPER, kClItemOper),
    Body(BEX_CL_BEGIN_UPDATE),
    Body(BEX_CL_END_UPDATE),
};
// The information request and the mail URL request share kPresTranspOnly, whose only row is the
// transport id.
constexpr TBody kPres[] = {
    Body(BEX_PRES_PARAMS_REQ),
    Body(BEX_PRES_PARAMS_REPLY, kPresParamsReply),
    Body(BEX_PRES_SET_CAPS, kPresSetCaps),
    Body(BEX_PRES_SET_STATUS, kPresSetStatus),
    Body(BEX_PRES_ACTIVATE),
    Body(BEX_PRES_CONTACT_ONLINE, kPresContactOnline),
    Body(BEX_PRES_CONTACT_OFFLINE, kPresContactOffline),
    Body(BEX_PRES_INFO_REQ, kPresTranspOnly),
    Body(BEX_PRES_INFO, kPresInfo),
    Body(BEX_PRES_MAIL_NOTIF, kPresMailNotif),
    Body(BEX_PRES_MAIL_URL_REQ, kPresTranspOnly),
    Body(BEX_PRES_MAIL_URL, kPresMailUrl),
};
// The three offline-message subtypes have empty lists, like the parameters request.
constexpr TBody kIm[] = {
    Body(BEX_IM_PARAMS_REQ),
    Body(BEX_IM_PARAMS_REPLY, kImParamsReply),
    Body(BEX_IM_OFFLINE_REQ),
    Body(BEX_IM_OFFLINE_DONE),
    Body(BEX_IM_OFFLINE_DEL),
    Body(BEX_IM_MSG_OUT, kImMsgOut),
    Body(BEX_IM_MSG_IN, kImMsgIn),
    Body(BEX_IM_MSG_REPORT, kImMsgReport),
    Body(BEX_IM_NOTIFY, kImNotify),
    Body(BEX_IM_KEY_REQ, kImKeyReq),
    Body(BEX_IM_KEY_REPLY, kImKeyReply),
    Body(BEX_IM_MULTI_MSG, kImMultiMsg),
};
// The details, search and secure updates each pair a client request with its server reply.
constexpr TBody kUd[] = {
    Body(BEX_UD_PARAMS_REQ),
    Body(BEX_UD_PARAMS_REPLY, kUdParamsReply),
    Body(BEX_UD_DETAILS_REQ, kUdDetailsReq),
    Body(BEX_UD_DETAILS_REPLY, kUdDetailsReply),
    Body(BEX_UD_DETAILS_UPD, kUdDetailsUpd),
    Body(BEX_UD_DETAILS_UPD_REPLY, kUdDetailsUpdReply),
    Body(BEX_UD_SEARCH_REQ, kUdSearchReq),
    Body(BEX_UD_SEARCH_REPLY, kUdSearchReply),
    Body(BEX_UD_SECURE_UPD, kUdSecureUpd),
    Body(BEX_UD_SECURE_UPD_REPLY, kUdSecureUpdReply),
};
// The avatar bodies in subtype order, starting with the parameters request.
constexpr TBody kUa[] = {
    Body(BEX_UA_PARAMS_REQ),
    Body(BEX_UA_PARAMS_REPLY, kUaParamsReply),
    Body(BEX_UA_AVATAR_REQ, kUaAvatarReq),
    Body(BEX_UA_AVATAR_REPLY, kUaAvatarReply),
    Body(BEX_UA_AVATAR_SET, kUaAvatarSet),
    Body(BEX_UA_AVATAR_SET_REPLY, kUaAvatarSetReply),
};
// Five bodies; the transfer messages that follow the parameters pair each have their own list.
constexpr TBody kFt[] = {
    Body(BEX_FT_PARAMS_REQ),
    Body(BEX_FT_PARAMS_REPLY, kFtParamsReply),
    Body(BEX_FT_FILE_OFFER, kFtFileOffer),
    Body(BEX_FT_FILE_REPLY, kFtFileReply),
    Body(BEX_FT_FILE_CTRL, kFtFileCtrl),
};
// Nine bodies; only the parameters request is empty.
constexpr TBody kTp[] = {
    Body(BEX_TP_PARAMS_REQ),
    Body(BEX_TP_PARAMS_REPLY, kTpParamsReply),
    Body(BEX_TP_ITEM_READY, kTpItemReady),
    Body(BEX_TP_SETTINGS, kTpSettings),
    Body(BEX_TP_UPD_REPLY, kTpUpdReply),
    Body(BEX_TP_MANAGE, kTpManage),
    Body(BEX_TP_STATE_CHANGED, kTpStateChanged),
    Body(BEX_TP_SHOW_NOTIF, kTpShowNotif),
    Body(BEX_TP_AVATAR_HASH, kTpAvatarHash),
};

// Indexed by family - 1.
constexpr std::array<std::span<const TBody>, BEX_FAMILY_COUNT> kFamilies = {
    kCom, kCl, kPres, kIm, kUd, kUa, kFt, kTp,
};

// Every table once: the bodies, then the nested lists.
constexpr TTable kAllTables[] = {
    kComHello,          kComHelloReply,     kComLogin,           kComLoginReply,    kComBye,
    kComRegReq,         kComRegReply,       kClParamsReply,      kClListReply,      kClVerifyReply,
    kClAddItem,         kClAddItemReply,    kClDelItem,          kClUpdItem,        kClEditReply,
    kClAuthReqOrRevoke, kClAuthReply,       kClItemOper,         kPresParamsReply,  kPresSetCaps,
    kPresSetStatus,     kPresContactOnline, kPresContactOffline, kPresTranspOnly,   kPresInfo,
    kPresMailNotif,     kPresMailUrl,       kImParamsReply,      kImMsgOut,         kImMsgIn,
    kImMsgReport,       kImNotify,          kImKeyReq,           kImKeyReply,       kImMultiMsg,
    kUdParamsReply,     kUdDetailsReq,      kUdDetailsReply,     kUdDetailsUpd,     kUdDetailsUpdReply,
    kUdSearchReq,       kUdSearchReply,     kUdSecureUpd,        kUdSecureUpdReply, kUaParamsReply,
    kUaAvatarReq,       kUaAvatarReply,     kUaAvatarSet,        kUaAvatarSetReply, kFtParamsReply,
    kFtFileOffer,       kFtFileReply,       kFtFileCtrl,         kTpParamsReply,    kTpItemReady,
    kTpSettings,        kTpUpdReply,        kTpManage,           kTpStateChanged,   kTpShowNotif,
    kTpAvatarHash,      kItemProps,         kRecipients,         kCatalogEntry,
};

// Ascending numbers: no number twice in one list, and lookups can search.
constexpr bool StrictlyAscending(TTable Table) {
    // Starting at 1 lets lists of zero or one row pass. The >= test rejects both disorder and
    // repeats: the numbers 3, 5, 5 fail at i = 2.
    for (size_t i = 1; i < Table.size(); ++i)
        if (Table[i - 1].Number >= Table[i].Number) return false;
    // Reached only when every neighbouring pair rose.
    return true;
}

// Checks only what kAllTables names, so a new table must be added there as well to be covered.
constexpr bool AllTablesAscending() {
    // The nested lists are in kAllTables too, so they are checked like the bodies.
    for (const TTable t : kAllTables)
        if (!StrictlyAscending(t)) return false;
    // Every listed table passed.
    return true;
}
// Evaluated at compile time, so a row out of order stops the build instead of silently breaking
// the binary search in FindElement.
static_assert(AllTablesAscending(), "an element list is out of order or holds a number twice");

// Ties each body row to its index: row 0 of kCom must hold BEX_COM_HELLO (1), row 8
// BEX_COM_REG_REPLY (9).
constexpr bool BodiesInSubtypeOrder() {
    // Walks the same kFamilies array that FindBody indexes, so the check and the lookup share one
    // layout.
    for (const std::span<const TBody> family : kFamilies)
        for (size_t i = 0; i < family.size(); ++i)
            if (family[i].BexSub != i + 1) return false;
    // All present rows matched their positions.
    return true;
}
// A wrong order would make FindBody return another subtype's elements, so it is rejected at
// compile time.
static_assert(BodiesInSubtypeOrder(), "a family's bodies must be listed in subtype order, from 1");

// A secret is a value that can be masked: never a flag or a nested list.
constexpr bool SecretsHaveValues() {
    // A Flag has no value to hide and a Nested row's value is a list, so marking either as SECRET
    // stops the build.
    for (const TTable t : kAllTables)
        for (const TElement& e : t)
            if (e.Secret && (e.Kind == Flag || e.Kind == Nested)) return false;
    // No secret row was a Flag or a Nested row.
    return true;
}
// Like the two checks above, this costs nothing at run time.
static_assert(SecretsHaveValues());

// Mirrors FindSub in u_kavro_codes.cpp: both numbers are range-checked before direct indexing by
// number - 1.
const TBody* FindBody(uint16_t BexType, uint16_t BexSub) {
    // kFamilies.size() is BEX_FAMILY_COUNT, so 0 and 9 and above are rejected.
    if (BexType < 1 || BexType > kFamilies.size()) return nullptr;
    // A span copy; the rows stay in the static tables.
    const std::span<const TBody> family = kFamilies[BexType - 1];
    // BEX_FT has 5 bodies, so BexSub 6 returns nullptr.
    if (BexSub < 1 || BexSub > family.size()) return nullptr;
    // Indexing is valid because BodiesInSubtypeOrder proved row i holds subtype i + 1.
    return &family[BexSub - 1];
}

}  // namespace

// An unknown family or subtype gives an empty span, the same as a known subtype with an empty
// body, so callers cannot tell the two apart.
std::span<const TElement> ElementsOf(uint16_t BexType, uint16_t BexSub) {
    // All range checks happen in FindBody.
    const TBody* body = FindBody(BexType, BexSub);
    // An empty span needs no null check by the caller.
    return body ? body->Elements : TTable{};
}

// Binary search by element number; this relies on the ascending order asserted above. Only the
// given list is searched, never a nested table.
const TElement* FindElement(std::span<const TElement> Table, uint32_t Number) {
    // lower_bound stops at the first row whose number is not below Number. In a list numbered 1,
    // 2, 5, a search for 3 stops at 5.
    const auto it = std::lower_bound(Table.begin(), Table.end(), Number,
                                     [](const TElement& e, uint32_t n) { return e.Number < n; });
    // The stopping row must also equal Number: the search for 3 above lands on 5 and returns
    // nullptr.
    return it != Table.end() && it->Number == Number ? &*it : nullptr;
}

// Searches only the top-level list of the body; a nested property must be looked up with
// ItemPropertyElements or RecipientElements.
const TElement* FindElement(uint16_t BexType, uint16_t BexSub, uint32_t Number) {
    // An unknown family or subtype gives an empty list and so nullptr.
    return FindElement(ElementsOf(BexType, BexSub), Number);
}

// Type is the element number. Only top-level rows are considered, as Body computed HasSecret from
// them.
bool IsSecretTLD(uint16_t BexType, uint16_t BexSub, uint32_t Type) {
    // Unknown family or subtype: not secret.
    const TBody* body = FindBody(BexType, BexSub);
    // Most bodies hold no secret, so the flag check skips the search for them.
    if (!body || !body->HasSecret) return false;
    // A secret body still has ordinary rows, such as the account in BEX_COM_LOGIN, so the row
    // itself must be found.
    const TElement* e = FindElement(body->Elements, Type);
    // An unlisted number is never reported as secret.
    return e && e->Secret;
}

// True for the four bodies with a SECRET row: BEX_COM_LOGIN, BEX_COM_REG_REQ, BEX_UD_SECURE_UPD
// and BEX_TP_SETTINGS.
bool HasSecretTLD(uint16_t BexType, uint16_t BexSub) {
    // Uses the flag stored by Body, with no scan of the rows.
    const TBody* body = FindBody(BexType, BexSub);
    // False also for unknown family or subtype numbers.
    return body && body->HasSecret;
}

// The table for the nested props of add, update and item-operation bodies; ITEM_PROPERTY_COUNT
// rows.
std::span<const TElement> ItemPropertyElements() { return kItemProps; }
// Used to read entries of the recipients list in BEX_IM_MULTI_MSG.
std::span<const TElement> RecipientElements() { return kRecipients; }
// The only way to reach the catalogue entry rows, since no body points at them.
std::span<const TElement> CatalogEntryElements() { return kCatalogEntry; }

// Each table once, bodies first and then the nested lists. The shared kTransp row is a separate
// copy inside each list that includes it.
std::span<const std::span<const TElement>> AllElementTables() { return kAllTables; }

}  // namespace kavro
