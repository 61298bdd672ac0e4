// The element table: one body per subtype, sorted lists without duplicate
// numbers, the secrets, and the rule that the engine and the reference
// server name every element by a constant of the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "core/wire/u_kavro_codes.h"
#include "core/wire/u_kavro_elements.h"

namespace kavro {
namespace {

// Checks the element table that describes each subtype's body. ElementsOf and FindElement look
// rows up by family, subtype and element number, AllElementTables yields every list for
// whole-table checks, and IsSecretTLD and HasSecretTLD report the password elements. The last test
// reads the engine and reference server sources under KAVRO_SOURCE_DIR and uses regular
// expressions to require two things: element numbers there are written as table constants, and
// every such constant, and every one the header declares, is a row of the table. ReadText,
// TableConstants and Matches serve only that test.
TEST(Elements, OneBodyPerSubtypeAndNothingBeyond) {
    for (uint16_t t = 1; t <= BEX_FAMILY_COUNT; ++t) {
        // Subtype 0 and the subtype one past BexSubMax lie outside every family, so both must give
        // an empty list rather than a neighbouring row.
        EXPECT_TRUE(ElementsOf(t, 0).empty());
        EXPECT_TRUE(ElementsOf(t, BexSubMax(t) + 1).empty()) << t;
    }
    // Family codes 0 and BEX_FAMILY_COUNT + 1 fall outside the table too.
    EXPECT_TRUE(ElementsOf(0, 1).empty());
    EXPECT_TRUE(ElementsOf(BEX_FAMILY_COUNT + 1, 1).empty());
    // Spot checks that each row sits at its subtype.
    EXPECT_STREQ(FindElement(BEX_COM, BEX_COM_HELLO_REPLY, TLD_COM_HELLO_REPLY_KEY)->Name, "login key");
    EXPECT_STREQ(FindElement(BEX_CL, BEX_CL_ITEM_OPER, TLD_CL_ITEM_OPER_PROPS)->Name, "item data");
    EXPECT_STREQ(FindElement(BEX_IM, BEX_IM_MSG_IN, TLD_IM_MSG_OFFLINE_DT)->Name, "offline time");
    // Lookup is per body, so an element number that is a row of BEX_IM_MSG_IN is absent from
    // BEX_IM_MSG_OUT.
    EXPECT_EQ(FindElement(BEX_IM, BEX_IM_MSG_OUT, TLD_IM_MSG_OFFLINE_DT), nullptr);  // only the server sets it
    EXPECT_STREQ(FindElement(BEX_TP, BEX_TP_AVATAR_HASH, TLD_TP_AVATAR_HASH_HASH)->Name, "avatar hash");
    EXPECT_EQ(FindElement(BEX_COM, BEX_COM_PING, 1), nullptr);  // an empty body
    EXPECT_EQ(FindElement(BEX_IM, BEX_IM_MSG_IN, 0x77), nullptr);
}

TEST(Elements, ListsAreSortedWithoutDuplicatesAndWellFormed) {
    size_t rows = 0;
    for (const std::span<const TElement> table : AllElementTables()) {
        for (size_t i = 0; i < table.size(); ++i) {
            const TElement& e = table[i];
            SCOPED_TRACE(e.Constant);
            if (i > 0) {
                // Strictly rising numbers check the sort order and the lack of duplicate numbers
                // in one comparison.
                EXPECT_LT(table[i - 1].Number, e.Number);
            }
            EXPECT_GT(std::string_view(e.Name).size(), 0u);
            EXPECT_TRUE(std::string_view(e.Constant).find("TLD_") != std::string_view::npos);
            // A row is Nested exactly when it carries a sub-list; a Nested row with an empty list
            // fails, and so does another kind that has a list.
            EXPECT_EQ(e.Kind == TElemKind::Nested, !e.Nested.empty());
            // Looking each row up by its own number must return that very row, so two rows sharing
            // a number would fail here.
            EXPECT_EQ(FindElement(table, e.Number), &e);
            ++rows;
        }
    }
    // A lower bound, so adding rows keeps passing while a table that drops out of AllElementTables
    // is caught.
    EXPECT_GT(rows, 250u);
    EXPECT_EQ(ItemPropertyElements().size(), ITEM_PROPERTY_COUNT);
    // Nested lists are the table's own.
    EXPECT_EQ(FindElement(BEX_CL, BEX_CL_ADD_ITEM, TLD_CL_ADD_ITEM_PROPS)->Nested.data(),
              ItemPropertyElements().data());
    EXPECT_EQ(FindElement(BEX_IM, BEX_IM_MULTI_MSG, TLD_IM_MULTI_MSG_RECIPIENTS)->Nested.data(),
              RecipientElements().data());
    EXPECT_EQ(CatalogEntryElements().size(), 70u);
}

TEST(Elements, TheTransportElementHasOneName) {
    size_t bodies = 0;
    for (uint16_t t = 1; t <= BEX_FAMILY_COUNT; ++t) {
        for (uint16_t s = 1; s <= BexSubMax(t); ++s) {
            // Looks for TLD_TRANSP_ID in every body; bodies without it are skipped, and the 24
            // that hold it must all describe it alike.
            const TElement* e = FindElement(t, s, TLD_TRANSP_ID);
            if (!e) continue;
            ++bodies;
            EXPECT_STREQ(e->Constant, "TLD_TRANSP_ID") << t << "/" << s;
            EXPECT_STREQ(e->Name, "transport id");
            EXPECT_EQ(e->Kind, TElemKind::DWord);
            // Only these five families may carry the transport element.
            EXPECT_TRUE(t == BEX_CL || t == BEX_PRES || t == BEX_IM || t == BEX_UD || t == BEX_UA) << t;
        }
    }
    EXPECT_EQ(bodies, 24u);
    // In the item property list the element is reached through sTLD_1001_TP_ITEM_ID, yet its
    // number equals TLD_TRANSP_ID and it keeps the same name.
    const TElement* prop = FindElement(ItemPropertyElements(), sTLD_1001_TP_ITEM_ID);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->Number, TLD_TRANSP_ID);
    EXPECT_STREQ(prop->Name, "transport id");
}

TEST(Elements, SecretsAreThePasswords) {
    struct Case {
        uint16_t type, sub;
        uint32_t tld;
        bool secret;
    };
    // Mixes password rows with other rows of the same bodies, a number that is no row of its body,
    // and an unknown family, all of which must be false.
    const Case cases[] = {
        {BEX_COM, BEX_COM_LOGIN, TLD_COM_LOGIN_PASSWORD, true},
        {BEX_COM, BEX_COM_LOGIN, TLD_COM_LOGIN_ACCOUNT, false},
        {BEX_COM, BEX_COM_LOGIN, TLD_COM_LOGIN_DIGEST, false},
        {BEX_COM, BEX_COM_REG_REQ, TLD_COM_REG_REQ_PASSWORD, true},
        {BEX_COM, BEX_COM_REG_REQ, TLD_COM_REG_REQ_ACCOUNT, false},
        {BEX_UD, BEX_UD_SECURE_UPD, TLD_UD_SECURE_UPD_CUR_PASSWORD, true},
        {BEX_UD, BEX_UD_SECURE_UPD, TLD_UD_SECURE_UPD_NEW_PASSWORD, true},
        {BEX_UD, BEX_UD_SECURE_UPD, TLD_UD_SECURE_UPD_NEW_EMAIL, false},
        {BEX_UD, BEX_UD_SECURE_UPD_REPLY, 2, false},
        {BEX_TP, BEX_TP_SETTINGS, TLD_TP_SETTINGS_PASSWORD, true},
        {BEX_TP, BEX_TP_SETTINGS, TLD_TP_SETTINGS_HOST, false},
        {BEX_IM, BEX_IM_MSG_OUT, TLD_IM_MSG_TYPE, false},
        {BEX_COM, BEX_COM_LOGIN, 0x77, false},
        {42, 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSecretTLD(c.type, c.sub, c.tld), c.secret) << c.type << "/" << c.sub << "/" << c.tld;

    // No other element of any body is secret, and only these bodies hold one.
    size_t secrets = 0;
    // Counts Secret rows per body and requires HasSecretTLD to agree with that count for every
    // body.
    for (uint16_t t = 1; t <= BEX_FAMILY_COUNT; ++t) {
        for (uint16_t s = 1; s <= BexSubMax(t); ++s) {
            size_t here = 0;
            for (const TElement& e : ElementsOf(t, s)) here += e.Secret ? 1 : 0;
            EXPECT_EQ(HasSecretTLD(t, s), here > 0) << t << "/" << s;
            secrets += here;
        }
    }
    // These five are exactly the five true cases above, so a newly secret row changes this count.
    EXPECT_EQ(secrets, 5u);
    EXPECT_FALSE(HasSecretTLD(0, 0));
}

// ---- the engine and the reference server name elements by the table ----

std::string ReadText(const std::filesystem::path& Path) {
    // Binary mode keeps the text as stored; a file that cannot be opened gives an empty string.
    std::ifstream in(Path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::set<std::string> TableConstants() {
    std::set<std::string> names;
    // The same constant appears in many bodies, TLD_TRANSP_ID in 24 of them, so the set keeps one
    // copy of each.
    for (const std::span<const TElement> table : AllElementTables())
        for (const TElement& e : table) names.insert(e.Constant);
    return names;
}

// Lines of Text that match Pattern, as "file:line: text".
std::vector<std::string> Matches(const std::string& File, const std::string& Text, const std::regex& Pattern) {
    std::vector<std::string> out;
    std::istringstream lines(Text);
    std::string line;
    // Lines are numbered from one, so each match names its source line.
    for (int n = 1; std::getline(lines, line); ++n)
        if (std::regex_search(line, Pattern)) out.push_back(File + ":" + std::to_string(n) + ": " + line);
    return out;
}

TEST(Elements, EngineAndServerNameEveryElementByTheTable) {
    // KAVRO_SOURCE_DIR is the source tree root, given at compile time.
    const std::filesystem::path root = KAVRO_SOURCE_DIR;
    std::vector<std::filesystem::path> files;
    // Only the top level of each directory is listed, and only .cpp and .h files are kept.
    for (const char* dir : {"core/engine", "tools/kavro/server"})
        for (const auto& entry : std::filesystem::directory_iterator(root / dir))
            if (entry.path().extension() == ".cpp" || entry.path().extension() == ".h") files.push_back(entry.path());
    // Ensures enough files were found, so the checks below cannot pass with next to nothing
    // scanned.
    ASSERT_GT(files.size(), 10u);

    // A number where an element belongs: a case label, a comparison of the
    // walked type, or the type argument of a TLD builder.
    const std::string number = R"((0x[0-9A-Fa-f]+|[0-9]+))";
    // Four alternatives, each with the number as its own group: "case 0x10:", "type == 3",
    // "MakeTLD(5," and "AppendTLD(buf, 7," all match, while "case TLD_X:" does not, because a
    // digit must come right after the keyword or call.
    const std::regex raw(R"(\bcase\s+)" + number + R"(\s*:|\b(type|t)\s*[!=]=\s*)" + number +
                         R"(\b|\b(MakeTLD|MakeSTLD)\(\s*)" + number +
                         R"(\s*,|\b(AppendTLD|AppendSTLD)\(\s*\w+\s*,\s*)" + number + R"(\s*,)");
    // Matches both TLD_ and sTLD_ names. The leading \b keeps a longer identifier such as MY_TLD_X
    // from matching in part.
    const std::regex constant(R"(\bs?TLD_[A-Z0-9_]+\b)");
    const std::set<std::string> known = TableConstants();
    std::vector<std::string> rawNumbers, unknown;
    for (const auto& path : files) {
        const std::string text = ReadText(path);
        const std::string name = path.filename().string();
        for (const std::string& m : Matches(name, text, raw)) rawNumbers.push_back(m);
        // Every constant-shaped name anywhere in a file, comments included, must be a table row.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), constant); it != std::sregex_iterator(); ++it)
            if (!known.count(it->str())) unknown.push_back(name + ": " + it->str());
    }
    EXPECT_TRUE(rawNumbers.empty()) << ::testing::PrintToString(rawNumbers);
    EXPECT_TRUE(unknown.empty()) << "constants the table does not list: " << ::testing::PrintToString(unknown);

    // Every element constant the header declares is a row of the table.
    const std::string header = ReadText(root / "core/wire/u_kavro_elements.h");
    // Group 2 captures the name from each declaration of the form inline constexpr uint16_t or
    // uint32_t NAME =.
    const std::regex declared(R"(inline constexpr uint(16|32)_t (s?TLD_[A-Z0-9_]+) =)");
    size_t count = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declared); it != std::sregex_iterator(); ++it) {
        ++count;
        EXPECT_TRUE(known.count((*it)[2].str())) << (*it)[2].str() << " is declared but is in no table";
    }
    // A lower bound that fails if the pattern stops matching the header's declarations, which
    // would otherwise leave the loop above checking nothing.
    EXPECT_GT(count, 250u);
}

}  // namespace
}  // namespace kavro
