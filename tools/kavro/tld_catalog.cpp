// Known body elements per family and subtype, for the protocol decoder.
//
// The table is sorted by (family, subtype, element type) so that lookups can
// binary-search it; a static_assert below keeps it that way. Subtypes whose
// body is empty or ignored (parameter requests, ping/pong, list and offline
// requests, begin/end-update markers) have no entries.

#include "tools/kavro/tld_catalog.h"

#include <algorithm>
#include <iterator>

namespace kavro::tools {
namespace {

using enum TldKind;
using enum Dir;

// Item id of the transport through which the account of a packet is reached
// (families CL, PRES, IM, UD and UA); 0 or absent is the native network.
constexpr uint32_t kTranspID = 0x1001;

// Each row gives family, subtype, sending direction, element type, value encoding and readable
// name, in that order. The rows must stay in ascending order of family, then subtype, then element
// type, because lookups binary-search this array and the check below rejects any other order at
// compile time. Within a subtype, kTranspID (0x1001) is larger than every other element type, so
// its row goes last. For example, CL authorization request is ordered 0x0001 to 0x0004, then
// kTranspID. The names are string literals, so the pointers that lookups return stay valid for the
// whole program.
constexpr TldInfo kCatalog[] = {
    // ---- COM (family 1) ----
    // COM hello
    {1, 0x0001, Client, 0x0001, Text,     "account"},
    {1, 0x0001, Client, 0x0002, Raw,      "cookie"},
    {1, 0x0001, Client, 0x0003, Flag,     "registration"},
    // COM hello reply
    {1, 0x0002, Server, 0x0001, Word,     "error code"},
    {1, 0x0002, Server, 0x0002, Raw,      "login key"},
    {1, 0x0002, Server, 0x0003, Text,     "redirect host"},
    {1, 0x0002, Server, 0x0004, DWord,    "redirect port"},
    {1, 0x0002, Server, 0x0005, Bool,     "registration allowed"},
    {1, 0x0002, Server, 0x0006, Text,     "registration url"},
    {1, 0x0002, Server, 0x0007, Flag,     "plain login wanted"},
    {1, 0x0002, Server, 0x0008, DWord,    "min client version"},
    // COM login
    {1, 0x0003, Client, 0x0001, Text,     "account"},
    {1, 0x0003, Client, 0x0002, Raw,      "digest"},
    {1, 0x0003, Client, 0x0003, Text,     "password (base64)"},
    // COM login reply
    {1, 0x0004, Server, 0x0001, Word,     "error code"},
    {1, 0x0004, Server, 0x0002, Raw,      "supported families"},
    {1, 0x0004, Server, 0x0003, DWord,    "max bex length"},
    {1, 0x0004, Server, 0x0004, Text,     "redirect host"},
    {1, 0x0004, Server, 0x0005, DWord,    "redirect port"},
    {1, 0x0004, Server, 0x0006, Raw,      "cookie"},
    {1, 0x0004, Server, 0x0007, Text,     "error text"},
    {1, 0x0004, Server, 0x0008, Raw,      "family versions"},
    // COM bye
    {1, 0x0005, Server, 0x0001, Word,     "reason code"},
    // COM registration request
    {1, 0x0008, Client, 0x0001, Text,     "new account"},
    {1, 0x0008, Client, 0x0002, Text,     "new password"},
    {1, 0x0008, Client, 0x0003, Text,     "security e-mail"},
    {1, 0x0008, Client, 0x0004, Raw,      "server key"},
    // COM registration reply
    {1, 0x0009, Server, 0x0001, Word,     "result code"},
    {1, 0x0009, Server, 0x0002, Text,     "allowed chars"},
    {1, 0x0009, Server, 0x0003, Text,     "disallowed first chars"},
    {1, 0x0009, Server, 0x0004, Text,     "disallowed last chars"},
    {1, 0x0009, Server, 0x0005, DWord,    "min account length"},

    // ---- CL (family 2) ----
    // CL parameters reply
    {2, 0x0002, Server, 0x0001, DWord,    "max groups"},
    {2, 0x0002, Server, 0x0002, DWord,    "max group name length"},
    {2, 0x0002, Server, 0x0003, DWord,    "max contacts"},
    {2, 0x0002, Server, 0x0004, DWord,    "max account length"},
    {2, 0x0002, Server, 0x0005, DWord,    "max contact name length"},
    {2, 0x0002, Server, 0x0006, DWord,    "max auth reason length"},
    {2, 0x0002, Server, 0x0007, DWord,    "max user stlds"},
    {2, 0x0002, Server, 0x0008, DWord,    "max user stld length"},
    {2, 0x0002, Server, 0x0009, DWord,    "offline auth messages"},
    {2, 0x0002, Server, 0x000A, Bool,     "auto remove auth"},
    {2, 0x0002, Server, 0x000B, DWord,    "max notes"},
    {2, 0x0002, Server, 0x000C, DWord,    "max note name length"},
    {2, 0x0002, Server, 0x000D, DWord,    "max note text length"},
    // CL list reply
    {2, 0x0004, Server, 0x0001, Raw,      "contact list"},
    // CL verify reply
    {2, 0x0006, Server, 0x0001, Raw,      "list hash"},
    // CL add item
    {2, 0x0007, Client, 0x0001, Word,     "item type"},
    {2, 0x0007, Client, 0x0002, DWord,    "parent group id"},
    {2, 0x0007, Client, 0x0003, STlds,    "item data"},
    // CL add item reply
    {2, 0x0008, Server, 0x0001, Word,     "result code"},
    {2, 0x0008, Server, 0x0002, DWord,    "new item id"},
    // CL delete item
    {2, 0x0009, Client, 0x0001, DWord,    "item id"},
    // CL delete item reply
    {2, 0x000A, Server, 0x0001, Word,     "result code"},
    // CL update item
    {2, 0x000B, Client, 0x0001, DWord,    "item id"},
    {2, 0x000B, Client, 0x0002, DWord,    "new parent group id"},
    {2, 0x000B, Client, 0x0003, STlds,    "item data"},
    // CL update item reply
    {2, 0x000C, Server, 0x0001, Word,     "result code"},
    // CL authorization request (offline elements only from the server)
    {2, 0x000D, Both,   0x0001, Text,     "account"},
    {2, 0x000D, Both,   0x0002, Text,     "reason"},
    {2, 0x000D, Server, 0x0003, Flag,     "offline"},
    {2, 0x000D, Server, 0x0004, DateTime, "offline time"},
    {2, 0x000D, Both,   kTranspID, DWord, "transport id"},
    // CL authorization reply (offline elements only from the server)
    {2, 0x000E, Both,   0x0001, Text,     "account"},
    {2, 0x000E, Both,   0x0002, Word,     "reply code"},
    {2, 0x000E, Server, 0x0003, Flag,     "offline"},
    {2, 0x000E, Server, 0x0004, DateTime, "offline time"},
    {2, 0x000E, Both,   kTranspID, DWord, "transport id"},
    // CL authorization revocation (offline elements only from the server)
    {2, 0x000F, Both,   0x0001, Text,     "account"},
    {2, 0x000F, Both,   0x0002, Text,     "reason"},
    {2, 0x000F, Server, 0x0003, Flag,     "offline"},
    {2, 0x000F, Server, 0x0004, DateTime, "offline time"},
    {2, 0x000F, Both,   kTranspID, DWord, "transport id"},
    // CL server item operation
    {2, 0x0013, Server, 0x0001, Word,     "operation"},
    {2, 0x0013, Server, 0x0002, Word,     "item type"},
    {2, 0x0013, Server, 0x0003, DWord,    "item id"},
    {2, 0x0013, Server, 0x0004, DWord,    "group id"},
    {2, 0x0013, Server, 0x0005, STlds,    "item data"},

    // ---- PRES (family 3) ----
    // PRES parameters reply
    {3, 0x0002, Server, 0x0001, DWord,    "max status name length"},
    {3, 0x0002, Server, 0x0002, DWord,    "max status pic desc length"},
    {3, 0x0002, Server, 0x0003, DWord,    "max client name length"},
    {3, 0x0002, Server, 0x0004, DWord,    "max caps"},
    {3, 0x0002, Server, 0x0005, DWord,    "required presence flags"},
    // PRES set capabilities and client
    {3, 0x0003, Client, 0x0001, Raw,      "caps"},
    {3, 0x0003, Client, 0x0002, Word,     "client type"},
    {3, 0x0003, Client, 0x0003, Text,     "client name"},
    {3, 0x0003, Client, 0x0004, Raw,      "client version"},
    {3, 0x0003, Client, 0x0005, Word,     "client language"},
    {3, 0x0003, Client, 0x0006, Text,     "client os"},
    {3, 0x0003, Client, 0x0007, Text,     "client description"},
    {3, 0x0003, Client, 0x0008, DWord,    "client flags"},
    {3, 0x0003, Client, 0x0009, Text,     "client host"},
    // PRES set status
    {3, 0x0004, Client, 0x0001, DWord,    "status"},
    {3, 0x0004, Client, 0x0002, Text,     "status name"},
    {3, 0x0004, Client, 0x0003, DWord,    "status pic number"},
    {3, 0x0004, Client, 0x0004, Text,     "status pic description"},
    // PRES contact online
    {3, 0x0006, Server, 0x0001, Text,     "account"},
    {3, 0x0006, Server, 0x0002, DWord,    "status"},
    {3, 0x0006, Server, 0x0003, Text,     "status name"},
    {3, 0x0006, Server, 0x0004, DWord,    "status pic number"},
    {3, 0x0006, Server, 0x0005, Text,     "status pic description"},
    {3, 0x0006, Server, 0x0006, Raw,      "client caps"},
    {3, 0x0006, Server, 0x0007, Word,     "client type"},
    {3, 0x0006, Server, 0x0008, Text,     "client name"},
    {3, 0x0006, Server, 0x0009, Raw,      "client version"},
    {3, 0x0006, Server, 0x000A, DateTime, "online since"},
    {3, 0x0006, Server, 0x000B, DateTime, "registration date"},
    {3, 0x0006, Server, 0x000C, Raw,      "avatar hash"},
    {3, 0x0006, Server, 0x000D, Text,     "client ip"},
    {3, 0x0006, Server, 0x000E, Raw,      "status pic id"},
    {3, 0x0006, Server, 0x000F, Text,     "client os"},
    {3, 0x0006, Server, 0x0010, Text,     "client description"},
    {3, 0x0006, Server, 0x0011, Byte,     "custom status pic id"},
    {3, 0x0006, Server, 0x0012, Raw,      "client id block"},
    {3, 0x0006, Server, 0x0013, Text,     "client host"},
    {3, 0x0006, Server, kTranspID, DWord, "transport id"},
    // PRES contact offline
    {3, 0x0007, Server, 0x0001, Text,     "account"},
    {3, 0x0007, Server, kTranspID, DWord, "transport id"},
    // PRES own presence info request
    {3, 0x0008, Client, kTranspID, DWord, "transport id"},
    // PRES own presence info
    {3, 0x0009, Server, 0x0001, Text,     "account"},
    {3, 0x0009, Server, 0x0002, DateTime, "registration date"},
    {3, 0x0009, Server, 0x0003, DateTime, "online since"},
    {3, 0x0009, Server, 0x0004, DateTime, "previous online"},
    {3, 0x0009, Server, 0x0005, Text,     "current ip"},
    {3, 0x0009, Server, 0x0006, Text,     "previous ip"},
    {3, 0x0009, Server, 0x0007, Word,     "instance count"},
    {3, 0x0009, Server, 0x0008, Text,     "server description"},
    {3, 0x0009, Server, kTranspID, DWord, "transport id"},
    // PRES mail notification
    {3, 0x000A, Server, 0x0001, DWord,    "total unread"},
    {3, 0x000A, Server, 0x0002, Bool,     "new mail"},
    {3, 0x000A, Server, 0x0003, Text,     "receiver e-mail"},
    {3, 0x000A, Server, 0x0004, Text,     "sender name"},
    {3, 0x000A, Server, 0x0005, Text,     "sender e-mail"},
    {3, 0x000A, Server, 0x0006, Text,     "subject"},
    {3, 0x000A, Server, 0x0007, Text,     "text"},
    {3, 0x000A, Server, 0x0008, Text,     "click url"},
    {3, 0x000A, Server, kTranspID, DWord, "transport id"},
    // PRES mail url request
    {3, 0x000B, Client, kTranspID, DWord, "transport id"},
    // PRES mail url
    {3, 0x000C, Server, 0x0001, Text,     "url"},
    {3, 0x000C, Server, kTranspID, DWord, "transport id"},

    // ---- IM (family 4) ----
    // IM parameters reply
    {4, 0x0002, Server, 0x0001, DWord,    "max account length"},
    {4, 0x0002, Server, 0x0002, DWord,    "max message length"},
    {4, 0x0002, Server, 0x0003, DWord,    "offline messages"},
    {4, 0x0002, Server, 0x0004, Bool,     "multiple enabled"},
    // IM message out
    {4, 0x0006, Client, 0x0001, Text,     "account"},
    {4, 0x0006, Client, 0x0002, DWord,    "unique id"},
    {4, 0x0006, Client, 0x0003, DWord,    "message type"},
    {4, 0x0006, Client, 0x0004, Raw,      "message data"},
    {4, 0x0006, Client, 0x0005, Flag,     "report requested"},
    {4, 0x0006, Client, 0x0006, DWord,    "encryption type"},
    {4, 0x0006, Client, kTranspID, DWord, "transport id"},
    // IM message in
    {4, 0x0007, Server, 0x0001, Text,     "account"},
    {4, 0x0007, Server, 0x0002, DWord,    "unique id"},
    {4, 0x0007, Server, 0x0003, DWord,    "message type"},
    {4, 0x0007, Server, 0x0004, Raw,      "message data"},
    {4, 0x0007, Server, 0x0005, Flag,     "report requested"},
    {4, 0x0007, Server, 0x0006, DWord,    "encryption type"},
    {4, 0x0007, Server, 0x0007, Flag,     "offline"},
    {4, 0x0007, Server, 0x0008, DateTime, "offline time"},
    {4, 0x0007, Server, 0x0009, Flag,     "system message"},
    {4, 0x0007, Server, 0x000A, Byte,     "system message position"},
    {4, 0x0007, Server, kTranspID, DWord, "transport id"},
    // IM message report
    {4, 0x0008, Both,   0x0001, Text,     "account"},
    {4, 0x0008, Both,   0x0002, DWord,    "unique id"},
    {4, 0x0008, Both,   kTranspID, DWord, "transport id"},
    // IM notification
    {4, 0x0009, Both,   0x0001, Text,     "account"},
    {4, 0x0009, Both,   0x0002, DWord,    "notification type"},
    {4, 0x0009, Both,   0x0003, DWord,    "notification value"},
    {4, 0x0009, Both,   kTranspID, DWord, "transport id"},
    // IM public key request
    {4, 0x000A, Both,   0x0001, Text,     "account"},
    // IM public key reply
    {4, 0x000B, Both,   0x0001, Text,     "account"},
    {4, 0x000B, Both,   0x0002, DWord,    "encryption type"},
    {4, 0x000B, Both,   0x0003, Raw,      "public key"},
    // IM message to several recipients
    {4, 0x000C, Client, 0x0001, STlds,    "recipients"},
    {4, 0x000C, Client, 0x0002, Raw,      "message data"},

    // ---- UD (family 5) ----
    // UD parameters reply
    {5, 0x0002, Server, 0x0001, DWord,    "max account length"},
    {5, 0x0002, Server, 0x0002, DWord,    "max details field length"},
    {5, 0x0002, Server, 0x0003, DWord,    "max about field length"},
    {5, 0x0002, Server, 0x0004, Bool,     "secure e-mail change allowed"},
    {5, 0x0002, Server, 0x0005, Bool,     "password change allowed"},
    {5, 0x0002, Server, 0x0006, Text,     "secure settings url"},
    // UD details request
    {5, 0x0003, Client, 0x0001, Text,     "account"},
    {5, 0x0003, Client, kTranspID, DWord, "transport id"},
    // UD details reply
    {5, 0x0004, Server, 0x0001, Word,     "result code"},
    {5, 0x0004, Server, 0x0002, Text,     "account"},
    {5, 0x0004, Server, 0x0003, Text,     "secure e-mail"},
    {5, 0x0004, Server, 0x0004, Text,     "nick name"},
    {5, 0x0004, Server, 0x0005, Text,     "first name"},
    {5, 0x0004, Server, 0x0006, Text,     "last name"},
    {5, 0x0004, Server, 0x0007, Word,     "country code"},
    {5, 0x0004, Server, 0x0008, Text,     "region/state"},
    {5, 0x0004, Server, 0x0009, Text,     "city"},
    {5, 0x0004, Server, 0x000A, Text,     "zip code"},
    {5, 0x0004, Server, 0x000B, Text,     "address"},
    {5, 0x0004, Server, 0x000C, Word,     "language 1"},
    {5, 0x0004, Server, 0x000D, Word,     "language 2"},
    {5, 0x0004, Server, 0x000E, Byte,     "gender"},
    {5, 0x0004, Server, 0x000F, DateTime, "birthday"},
    {5, 0x0004, Server, 0x0010, Text,     "home page"},
    {5, 0x0004, Server, 0x0011, Text,     "about"},
    {5, 0x0004, Server, 0x0012, Text,     "interests"},
    {5, 0x0004, Server, 0x0013, Text,     "e-mail 1"},
    {5, 0x0004, Server, 0x0014, Text,     "e-mail 2"},
    {5, 0x0004, Server, 0x0015, Text,     "home phone"},
    {5, 0x0004, Server, 0x0016, Text,     "work phone"},
    {5, 0x0004, Server, 0x0017, Text,     "cell phone"},
    {5, 0x0004, Server, 0x0018, Text,     "fax"},
    {5, 0x0004, Server, 0x0019, Bool,     "hide status"},
    {5, 0x0004, Server, 0x001A, Text,     "company"},
    {5, 0x0004, Server, 0x001B, Text,     "department"},
    {5, 0x0004, Server, 0x001C, Text,     "position"},
    {5, 0x0004, Server, kTranspID, DWord, "transport id"},
    // UD details update
    {5, 0x0005, Client, 0x0001, Text,     "account"},
    {5, 0x0005, Client, 0x0002, Text,     "nick name"},
    {5, 0x0005, Client, 0x0003, Text,     "first name"},
    {5, 0x0005, Client, 0x0004, Text,     "last name"},
    {5, 0x0005, Client, 0x0005, Word,     "country code"},
    {5, 0x0005, Client, 0x0006, Text,     "region/state"},
    {5, 0x0005, Client, 0x0007, Text,     "city"},
    {5, 0x0005, Client, 0x0008, Text,     "zip code"},
    {5, 0x0005, Client, 0x0009, Text,     "address"},
    {5, 0x0005, Client, 0x000A, Word,     "language 1"},
    {5, 0x0005, Client, 0x000B, Word,     "language 2"},
    {5, 0x0005, Client, 0x000C, Byte,     "gender"},
    {5, 0x0005, Client, 0x000D, DateTime, "birthday"},
    {5, 0x0005, Client, 0x000E, Text,     "home page"},
    {5, 0x0005, Client, 0x000F, Text,     "about"},
    {5, 0x0005, Client, 0x0010, Text,     "interests"},
    {5, 0x0005, Client, 0x0011, Text,     "e-mail 1"},
    {5, 0x0005, Client, 0x0012, Text,     "e-mail 2"},
    {5, 0x0005, Client, 0x0013, Text,     "home phone"},
    {5, 0x0005, Client, 0x0014, Text,     "work phone"},
    {5, 0x0005, Client, 0x0015, Text,     "cell phone"},
    {5, 0x0005, Client, 0x0016, Text,     "fax"},
    {5, 0x0005, Client, 0x0017, Bool,     "hide status"},
    {5, 0x0005, Client, 0x0018, Text,     "company"},
    {5, 0x0005, Client, 0x0019, Text,     "department"},
    {5, 0x0005, Client, 0x001A, Text,     "position"},
    {5, 0x0005, Client, kTranspID, DWord, "transport id"},
    // UD details update reply
    {5, 0x0006, Server, 0x0001, Word,     "result code"},
    {5, 0x0006, Server, kTranspID, DWord, "transport id"},
    // UD search request
    {5, 0x0007, Client, 0x0001, Text,     "account"},
    {5, 0x0007, Client, 0x0002, Text,     "e-mail"},
    {5, 0x0007, Client, 0x0003, Text,     "nick name"},
    {5, 0x0007, Client, 0x0004, Text,     "first name"},
    {5, 0x0007, Client, 0x0005, Text,     "last name"},
    {5, 0x0007, Client, 0x0006, Word,     "country code"},
    {5, 0x0007, Client, 0x0007, Text,     "city"},
    {5, 0x0007, Client, 0x0008, Word,     "language"},
    {5, 0x0007, Client, 0x0009, Byte,     "gender"},
    {5, 0x0007, Client, 0x000A, Byte,     "min age"},
    {5, 0x0007, Client, 0x000B, Byte,     "max age"},
    {5, 0x0007, Client, 0x000C, Byte,     "zodiac"},
    {5, 0x0007, Client, 0x000D, Text,     "interests"},
    {5, 0x0007, Client, 0x000E, Flag,     "online only"},
    {5, 0x0007, Client, kTranspID, DWord, "transport id"},
    // UD search reply
    {5, 0x0008, Server, 0x0001, Word,     "result code"},
    {5, 0x0008, Server, 0x0002, Text,     "account"},
    {5, 0x0008, Server, 0x0003, Text,     "nick name"},
    {5, 0x0008, Server, 0x0004, Text,     "first name"},
    {5, 0x0008, Server, 0x0005, Text,     "last name"},
    {5, 0x0008, Server, 0x0006, Byte,     "gender"},
    {5, 0x0008, Server, 0x0007, Byte,     "age"},
    {5, 0x0008, Server, 0x0008, Flag,     "online"},
    {5, 0x0008, Server, 0x0009, Flag,     "last result"},
    {5, 0x0008, Server, 0x000A, DWord,    "total count"},
    {5, 0x0008, Server, 0x000B, DWord,    "status pic index"},
    {5, 0x0008, Server, kTranspID, DWord, "transport id"},
    // UD secure data update
    {5, 0x0009, Client, 0x0001, Text,     "account"},
    {5, 0x0009, Client, 0x0002, Text,     "current password"},
    {5, 0x0009, Client, 0x0003, Text,     "new secure e-mail"},
    {5, 0x0009, Client, 0x0004, Text,     "new password"},
    // UD secure data update reply
    {5, 0x000A, Server, 0x0001, Word,     "result code"},

    // ---- UA (family 6) ----
    // UA parameters reply
    {6, 0x0002, Server, 0x0001, DWord,    "max avatar size"},
    {6, 0x0002, Server, 0x0002, Raw,      "own avatar hash"},
    // UA avatar request
    {6, 0x0003, Client, 0x0001, Raw,      "avatar hash"},
    {6, 0x0003, Client, kTranspID, DWord, "transport id"},
    // UA avatar reply
    {6, 0x0004, Server, 0x0001, Word,     "result code"},
    {6, 0x0004, Server, 0x0002, Raw,      "avatar hash"},
    {6, 0x0004, Server, 0x0003, Raw,      "avatar picture"},
    {6, 0x0004, Server, kTranspID, DWord, "transport id"},
    // UA set avatar
    {6, 0x0005, Client, 0x0001, Raw,      "avatar hash"},
    {6, 0x0005, Client, 0x0002, Raw,      "avatar picture"},
    {6, 0x0005, Client, kTranspID, DWord, "transport id"},
    // UA set avatar reply
    {6, 0x0006, Server, 0x0001, Word,     "result code"},
    {6, 0x0006, Server, kTranspID, DWord, "transport id"},

    // ---- FT (family 7) ----
    // FT parameters reply
    {7, 0x0002, Server, 0x0001, DWord,    "max account length"},
    {7, 0x0002, Server, 0x0002, DWord,    "max host/ip length"},
    {7, 0x0002, Server, 0x0003, DWord,    "max file name length"},
    {7, 0x0002, Server, 0x0004, DWord,    "max file path length"},
    {7, 0x0002, Server, 0x0005, Bool,     "file transfer enabled"},
    {7, 0x0002, Server, 0x0006, Bool,     "proxied transfer enabled"},
    {7, 0x0002, Server, 0x0007, Text,     "proxy host"},
    {7, 0x0002, Server, 0x0008, DWord,    "proxy port"},
    // FT file offer
    {7, 0x0003, Both,   0x0001, Text,     "account"},
    {7, 0x0003, Both,   0x0002, QWord,    "transfer id"},
    {7, 0x0003, Both,   0x0003, DWord,    "files count"},
    {7, 0x0003, Both,   0x0004, QWord,    "files size"},
    {7, 0x0003, Both,   0x0005, Text,     "file name"},
    {7, 0x0003, Both,   0x0006, Text,     "client address"},
    {7, 0x0003, Both,   0x0007, DWord,    "client port"},
    {7, 0x0003, Both,   0x0008, Text,     "proxy host"},
    {7, 0x0003, Both,   0x0009, DWord,    "proxy port"},
    // FT file reply
    {7, 0x0004, Both,   0x0001, Text,     "account"},
    {7, 0x0004, Both,   0x0002, QWord,    "transfer id"},
    {7, 0x0004, Both,   0x0003, Word,     "code"},
    {7, 0x0004, Both,   0x0004, Text,     "client address"},
    {7, 0x0004, Both,   0x0005, DWord,    "client port"},
    // FT file control
    {7, 0x0005, Both,   0x0001, Text,     "account"},
    {7, 0x0005, Both,   0x0002, QWord,    "transfer id"},
    {7, 0x0005, Both,   0x0003, Word,     "code"},

    // ---- TP (family 8) ----
    // TP parameters reply
    {8, 0x0002, Server, 0x0001, DWord,    "max transports per client"},
    {8, 0x0002, Server, 0x0002, Raw,      "transport catalogue"},
    // TP item ready
    {8, 0x0003, Server, 0x0001, DWord,    "transport id"},
    {8, 0x0003, Server, 0x0002, Raw,      "transport options"},
    // TP settings
    {8, 0x0004, Client, 0x0001, DWord,    "item id"},
    {8, 0x0004, Client, 0x0002, Raw,      "password"},
    {8, 0x0004, Client, 0x0003, Text,     "server host"},
    {8, 0x0004, Client, 0x0004, DWord,    "server port"},
    {8, 0x0004, Client, 0x0005, Raw,      "transport options"},
    // TP update reply
    {8, 0x0005, Server, 0x0001, DWord,    "transport id"},
    {8, 0x0005, Server, 0x0002, Word,     "result code"},
    // TP manage
    {8, 0x0006, Client, 0x0001, DWord,    "item id"},
    {8, 0x0006, Client, 0x0002, Word,     "connection code"},
    {8, 0x0006, Client, 0x0003, DWord,    "status"},
    {8, 0x0006, Client, 0x0004, DWord,    "status pic number"},
    {8, 0x0006, Client, 0x0005, Text,     "status pic description"},
    // TP state changed
    {8, 0x0007, Server, 0x0001, DWord,    "transport id"},
    {8, 0x0007, Server, 0x0002, Word,     "state code"},
    // TP show notification
    {8, 0x0008, Server, 0x0001, DWord,    "transport id"},
    {8, 0x0008, Server, 0x0002, Bool,     "auto close"},
    {8, 0x0008, Server, 0x0003, Bool,     "warning"},
    {8, 0x0008, Server, 0x0004, Text,     "title"},
    {8, 0x0008, Server, 0x0005, Text,     "content"},
    // TP avatar hash
    {8, 0x0009, Server, 0x0001, DWord,    "transport id"},
    {8, 0x0009, Server, 0x0002, Raw,      "avatar hash"},
};

// Orders entries by (family, subtype, element type); the direction does not
// take part, so entries that differ only in direction are equal keys.
constexpr bool KeyLess(const TldInfo& a, const TldInfo& b) {
    // Family is compared first, so it decides alone whenever it differs. For example, {1, 0x0009,
    // …, 0x0005} sorts before {2, 0x0002, …, 0x0001} even though its subtype and element type are
    // larger. Direction, Kind and Name are never read here. That lets FindTld search with a key
    // whose direction is a filler and still land on the first row of that key, whatever that row's
    // direction is.
    if (a.BexType != b.BexType) return a.BexType < b.BexType;
    // Subtype breaks a tie within one family. Rows of one subtype therefore form a single
    // contiguous run in the sorted table.
    if (a.BexSub != b.BexSub) return a.BexSub < b.BexSub;
    // Element type is the last tiebreak. If all three fields are equal, KeyLess is false in both
    // directions. Callers treat that case as "same key", and it is the only way two rows compare
    // as equivalent.
    return a.Type < b.Type;
}

// Sorted by key, and no key holds two entries that could both answer one
// lookup (a Both entry, or two entries of the same direction).
constexpr bool CatalogIsWellFormed() {
    // Starting at index 1 and comparing each row with the one before it means a table of zero or
    // one rows passes. Because the order is transitive, checking adjacent pairs is enough to prove
    // the whole array is sorted. Rows with equal keys can only sit next to each other once the
    // array is sorted.
    for (std::size_t i = 1; i < std::size(kCatalog); ++i) {
        const TldInfo& prev = kCatalog[i - 1];
        const TldInfo& cur = kCatalog[i];
        // A row that is strictly less than its predecessor breaks the ascending order that
        // std::lower_bound in FindTld depends on.
        if (KeyLess(cur, prev)) return false;
        // Reaching the inner block means neither row is less than the other, so the pair shares
        // family, subtype and element type. Only their directions can tell them apart.
        if (!KeyLess(prev, cur)) {
            // A Both row sharing a key with any other row would match lookups from one side
            // together with that other row. Such a pair is rejected.
            if (prev.Direction == Both || cur.Direction == Both) return false;
            // Two rows of the same direction with the same key would both match every lookup from
            // that side. The pair is rejected, so the only accepted adjacent pair with one key is
            // one Client row next to one Server row, in either order.
            if (prev.Direction == cur.Direction) return false;
        }
    }
    // Every adjacent pair passed both the order test and the direction test.
    return true;
}
// Because the check runs in a static_assert, a misplaced or conflicting row stops the build.
// Otherwise the binary search in FindTld could silently skip rows at run time. When adding a row,
// insert it at its sorted position, not at the end of a section.
static_assert(CatalogIsWellFormed(), "element catalogue must be sorted without ambiguous keys");

// Matches reports whether a row with direction d can describe a packet sent by the side given by
// fromServer. A Both row always matches. Otherwise a Server row matches only when fromServer is
// true, and a Client row only when it is false. For example, Matches(Client, true) is false, and
// Matches(Both, false) is true.
bool Matches(Dir d, bool fromServer) {
    return d == Both || (fromServer ? d == Server : d == Client);
}

}  // namespace

// FindTld uses a binary search to reach the first row of the key, then walks forward through the
// rows that share it. It returns the first row whose direction fits the sending side, or nullptr.
// The result points into the static table and must not be freed.
const TldInfo* FindTld(uint16_t bexType, uint16_t bexSub, bool fromServer, uint32_t type) {
    // Only the first, second and fourth fields of the key take part in KeyLess. The direction
    // Both, the kind Raw and the null name are fillers, and no row is ever compared against them.
    const TldInfo key{bexType, bexSub, Both, type, Raw, nullptr};
    const TldInfo* const end = std::end(kCatalog);
    // std::lower_bound returns the first row not less than the key, which is the first row of the
    // key when it exists. Otherwise it returns the next larger row, or end. This step is correct
    // only because the static_assert above guarantees the sort.
    for (const TldInfo* it = std::lower_bound(std::begin(kCatalog), end, key, KeyLess);
         it != end && !KeyLess(key, *it); ++it) {
        // The loop condition stops at the first row whose key is larger, so only rows with the
        // exact key are tried. For example, take family 2, subtype 0x000D, type 0x0003 from the
        // client. lower_bound lands on the Server "offline" row, Matches(Server, false) fails, and
        // the next row has type 0x0004. That ends the loop.
        if (Matches(it->Direction, fromServer)) return it;
    }
    // Reached when no row has the key, such as an unknown family like 9, or an unlisted subtype
    // like a ping. It is also reached when rows with the key exist but only for the other
    // direction.
    return nullptr;
}

// TldCatalog writes the number of rows into count, overwriting whatever the caller passed, and
// returns the address of the first row. Together these span the whole table in its sorted key
// order.
const TldInfo* TldCatalog(std::size_t& count) {
    // std::size on the array yields its element count at compile time. Callers must read only
    // indices below this value.
    count = std::size(kCatalog);
    // The array decays to a pointer to its first element. It has static storage, so the pointer
    // stays valid for the life of the program.
    return kCatalog;
}

}  // namespace kavro::tools
