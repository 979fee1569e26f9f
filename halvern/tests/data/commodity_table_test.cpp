/*
 * Tests how CommodityTable merges per-source commodity summaries into one record list sorted by
 * index, and how CommodityBook turns commodity messages into those summaries. The tests build
 * summaries by hand and wrap each list in a shared immutable snapshot under a source id before
 * passing it to Rebuild. Records are then checked byte for byte, by their source-id slots, or by
 * their order. The book tests call Replace, check the dot sizes and snapshots the book keeps, and
 * feed a snapshot into a table to see the converted name.
 */
#include "data/CommodityTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "DataTestSupport.h"
#include "data/CommodityBook.h"
#include "wyncote/StringUtil.h"

namespace halvern::data {
namespace {

using test::MakeCommodity;

// Fills every field a record takes, so byte comparisons find no leftovers. key_hash is derived
// from number, main contract and type, the values the merge tests match on.
CommoditySummary Summary(int type, const std::string& number, const std::string& main, uint32_t index,
                         const std::string& name = "name") {
  CommoditySummary summary;
  summary.security_type = type;
  summary.commodity_no = number;
  summary.main_contract_no = main;
  summary.commodity_name_ansi = name;
  summary.mini_ticker_size = 0.5;
  summary.contract_size = 10;
  summary.index = index;
  summary.dot_size = 2;
  summary.key_hash = CommodityKeyHash(number, main, type);
  return summary;
}

// Rebuilds the table from plain lists (each becomes its own snapshot).
void Build(CommodityTable& table, const std::vector<std::pair<int, CommoditySummaries>>& sources) {
  // Every call makes new snapshots, so a table built here never sees the same snapshot pointers
  // twice.
  std::vector<CommodityTable::Source> snapshots;
  for (const auto& [id, list] : sources)
    snapshots.emplace_back(id, std::make_shared<const CommoditySummaries>(list));
  table.Rebuild(snapshots);
}

std::vector<int32_t> SourceIds(const tagCommodityInfo& record) {
  // Copies all kMaxSourcesPerCommodity slots, so the unused zero slots at the end are part of
  // every comparison.
  return std::vector<int32_t>(record.source_ids, record.source_ids + kMaxSourcesPerCommodity);
}

std::vector<int32_t> Ids(std::initializer_list<int32_t> leading) {
  // Pads to the full slot count with zeros to line up with SourceIds: Ids({1, 2}) is 1, 2, then
  // zeros.
  std::vector<int32_t> ids(leading);
  ids.resize(kMaxSourcesPerCommodity, 0);
  return ids;
}

TEST(CommodityTableTest, RecordTakesItsFieldsFromTheFirstSource) {
  CommodityTable table;
  auto other = Summary(1, "CL", "2105", 99, "other");
  other.dot_size = 5;
  // Both sources list CL 2105 of type 1, so they form one record. Name, index and dot size come
  // from source 3, which is listed first; source 4's "other", 99 and 5 are not used. Both ids are
  // kept, in list order.
  Build(table, {{3, {Summary(1, "CL", "2105", 7, "crude")}}, {4, {other}}});
  ASSERT_EQ(table.Size(), 1);

  tagCommodityInfo expected;
  // Zeroing first makes the padding and the tails of the text fields zero, so the memcmp passes
  // only if the table zero-fills them as well.
  std::memset(&expected, 0, sizeof(expected));
  expected.security_type = 1;
  std::strcpy(expected.commodity_no, "CL");
  std::strcpy(expected.main_contract_no, "2105");
  std::strcpy(expected.commodity_name, "crude");
  expected.mini_ticker_size = 0.5;
  expected.contract_size = 10;
  expected.source_ids[0] = 3;
  expected.source_ids[1] = 4;
  expected.index = 7;
  expected.dot_size = 2;
  EXPECT_EQ(std::memcmp(&table.Records()[0], &expected, sizeof(expected)), 0);
}

struct MergeCase {
  const char* name;
  std::vector<std::pair<int, CommoditySummaries>> sources;
  std::vector<std::vector<int32_t>> expectedIds;  // per record, in index order
};

TEST(CommodityTableTest, MergesBySameNumberMainContractAndType) {
  // 65537 is 0x10001, whose low 16 bits are 1. So a record of type 65537 takes in a later type-1
  // summary, while a later 65537 stays apart from a type-1 record. A 20-character number does not
  // fit, so it never merges. A first too-long main contract is stored empty and then matches
  // source 2's empty main, but source 3's long main does not match it. A source that repeats a
  // commodity records its own id twice.
  const std::vector<MergeCase> cases = {
      {"same commodity in two sources",
       {{1, {Summary(1, "CL", "2105", 1)}}, {2, {Summary(1, "CL", "2105", 1)}}},
       {Ids({1, 2})}},
      {"different main contract",
       {{1, {Summary(1, "CL", "2105", 1)}}, {2, {Summary(1, "CL", "2106", 2)}}},
       {Ids({1}), Ids({2})}},
      {"different security type",
       {{1, {Summary(1, "CL", "", 1)}}, {2, {Summary(2, "CL", "", 2)}}},
       {Ids({1}), Ids({2})}},
      {"record's type is read as 16 bits",
       {{1, {Summary(65537, "CL", "", 1)}}, {2, {Summary(1, "CL", "", 1)}}},
       {Ids({1, 2})}},
      {"a commodity's type is not cut",
       {{1, {Summary(1, "CL", "", 1)}}, {2, {Summary(65537, "CL", "", 2)}}},
       {Ids({1}), Ids({2})}},
      {"source order, not id order",
       {{5, {Summary(1, "CL", "", 1)}}, {2, {Summary(1, "CL", "", 1)}}},
       {Ids({5, 2})}},
      {"one source listing a commodity twice",
       {{1, {Summary(1, "CL", "2105", 1), Summary(1, "CL", "2105", 1)}}},
       {Ids({1, 1})}},
      {"number too long never merges",
       {{1, {Summary(1, std::string(20, 'N'), "", 1)}}, {2, {Summary(1, std::string(20, 'N'), "", 2)}}},
       {Ids({1}), Ids({2})}},
      {"main too long is held empty and matched so",
       {{1, {Summary(1, "CL", std::string(20, 'M'), 1)}},
        {2, {Summary(1, "CL", "", 1)}},
        {3, {Summary(1, "CL", std::string(20, 'M'), 2)}}},
       {Ids({1, 2}), Ids({3})}},
  };
  for (const MergeCase& c : cases) {
    // A fresh table for each case, so nothing from an earlier rebuild carries over into the next
    // case.
    CommodityTable table;
    Build(table, c.sources);
    ASSERT_EQ(table.Size(), static_cast<int>(c.expectedIds.size())) << c.name;
    for (std::size_t i = 0; i < c.expectedIds.size(); ++i) {
      EXPECT_EQ(SourceIds(table.Records()[i]), c.expectedIds[i]) << c.name << " record " << i;
    }
  }
}

TEST(CommodityTableTest, RebuildKeepsTheTableWhileNoSnapshotChanged) {
  auto first = std::make_shared<const CommoditySummaries>(CommoditySummaries{Summary(1, "B", "", 2)});
  auto second = std::make_shared<const CommoditySummaries>(CommoditySummaries{Summary(1, "A", "", 1)});
  CommodityTable table;
  table.Rebuild({{1, first}, {2, second}});
  ASSERT_EQ(table.Size(), 2);
  // Records sort by index: A has 1 and B has 2, so A comes first even though its source is listed
  // second.
  EXPECT_STREQ(table.Records()[0].commodity_no, "A");

  // The same snapshots in the same order again: the table still has the two records.
  table.Rebuild({{1, first}, {2, second}});
  EXPECT_EQ(table.Size(), 2);

  // A new snapshot of one source, or another order, rebuilds.
  auto replaced = std::make_shared<const CommoditySummaries>(CommoditySummaries{Summary(1, "B", "", 2)});
  // The new snapshot for source 2 holds B, which merges with source 1's B into one record.
  // Swapping the order then reverses the ids, and a null snapshot adds no id at all.
  table.Rebuild({{1, first}, {2, replaced}});
  ASSERT_EQ(table.Size(), 1);
  EXPECT_EQ(SourceIds(table.Records()[0]), Ids({1, 2}));
  table.Rebuild({{2, replaced}, {1, first}});
  EXPECT_EQ(SourceIds(table.Records()[0]), Ids({2, 1}));
  table.Rebuild({{2, replaced}, {1, nullptr}});
  EXPECT_EQ(SourceIds(table.Records()[0]), Ids({2}));
}

TEST(CommodityTableTest, ManyRecordsStayFindable) {
  // More records than the index starts with: it grows and keeps matching.
  CommoditySummaries list;
  // 5000 distinct numbers, each listed by both sources. Every record must be found again while
  // source 2 is merged, which leaves one record per number carrying ids 1 and 2.
  for (int i = 0; i < 5000; ++i)
    list.push_back(Summary(1, "N" + std::to_string(i), "2105", static_cast<uint32_t>(i)));
  CommodityTable table;
  Build(table, {{1, list}, {2, list}});
  ASSERT_EQ(table.Size(), 5000);
  for (const tagCommodityInfo& record : table.Records()) ASSERT_EQ(SourceIds(record), Ids({1, 2}));
}

TEST(CommodityTableTest, TwentyFirstSourceIsNotRecorded) {
  CommodityTable table;
  std::vector<std::pair<int, CommoditySummaries>> sources;
  // Twenty-one sources list the same commodity. The twenty expected ids fill every slot, so the
  // 21st id has nowhere to go and is dropped.
  for (int id = 1; id <= 21; ++id) sources.push_back({id, {Summary(1, "CL", "2105", 1)}});
  Build(table, sources);
  ASSERT_EQ(table.Size(), 1);
  std::vector<int32_t> expected;
  for (int id = 1; id <= 20; ++id) expected.push_back(id);
  EXPECT_EQ(SourceIds(table.Records()[0]), expected);
}

TEST(CommodityTableTest, SortsByIndexAsSignedNumbers) {
  CommodityTable table;
  // As a signed 32-bit index, 0x80000000 is the most negative value. NEG therefore sorts before A
  // (10), B (20) and C (30), although as an unsigned number it is the largest.
  Build(table, {{1, {Summary(1, "C", "", 30), Summary(1, "A", "", 10)}},
                {2, {Summary(1, "B", "", 20), Summary(1, "NEG", "", 0x80000000u)}}});
  std::vector<std::string> order;
  for (const auto& record : table.Records()) order.emplace_back(record.commodity_no);
  EXPECT_EQ(order, (std::vector<std::string>{"NEG", "A", "B", "C"}));
}

TEST(CommodityTableTest, TextsThatDoNotFitAreLeftEmpty) {
  CommodityTable table;
  // 19, 19 and 49 characters plus the terminator fill the number, main and name fields exactly.
  // One character more and a text no longer fits, so its field stays empty, while the index and
  // source ids are still written.
  Build(table, {{1,
                 {Summary(1, std::string(19, 'n'), std::string(19, 'm'), 1, std::string(49, 'x')),
                  Summary(1, std::string(20, 'n'), std::string(20, 'm'), 2, std::string(50, 'x'))}}});
  ASSERT_EQ(table.Size(), 2);
  const tagCommodityInfo& fits = table.Records()[0];
  EXPECT_EQ(std::string(fits.commodity_no), std::string(19, 'n'));
  EXPECT_EQ(std::string(fits.main_contract_no), std::string(19, 'm'));
  EXPECT_EQ(std::string(fits.commodity_name), std::string(49, 'x'));
  const tagCommodityInfo& tooLong = table.Records()[1];
  EXPECT_STREQ(tooLong.commodity_no, "");
  EXPECT_STREQ(tooLong.main_contract_no, "");
  EXPECT_STREQ(tooLong.commodity_name, "");
  EXPECT_EQ(tooLong.index, 2u);
  EXPECT_EQ(tooLong.source_ids[0], 1);
}

TEST(CommodityTableTest, CopyClampsToTheCallersCapacity) {
  CommodityTable table;
  Build(table, {{1, {Summary(1, "A", "", 1), Summary(1, "B", "", 2), Summary(1, "C", "", 3)}}});

  struct CopyCase {
    int capacity;
    bool nullBuffer;
    int expected;
  };
  // The returned count is the smaller of capacity and record count, so 5 gives 3. Zero, negative
  // capacity or a null buffer give 0. Every slot past the count keeps its 0xAB fill.
  for (const CopyCase& c : {CopyCase{2, false, 2}, CopyCase{5, false, 3}, CopyCase{0, false, 0},
                            CopyCase{-1, false, 0}, CopyCase{3, true, 0}}) {
    std::vector<tagCommodityInfo> out(5);
    std::memset(out.data(), 0xAB, out.size() * sizeof(tagCommodityInfo));
    EXPECT_EQ(table.CopyTo(c.nullBuffer ? nullptr : out.data(), c.capacity), c.expected) << c.capacity;
    for (int i = 0; i < 5; ++i) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(&out[i]);
      if (i < c.expected) {
        EXPECT_EQ(std::memcmp(&out[i], &table.Records()[i], sizeof(tagCommodityInfo)), 0);
      } else {
        EXPECT_EQ(bytes[0], 0xAB) << "record " << i << " was written";
      }
    }
  }
}

TEST(CommodityBookTest, KeepsPrecisionAndSummariesOfTheLastAnswer) {
  CommodityBook book;
  // Both commodities are numbered CL. DotSize takes the number alone, so the type-2 entry, later
  // in the list, replaces dot size 2 with 3.
  auto first = MakeCommodity(1, "CL", {{"2104", 0}, {"2105", 1}});
  first.set_dot_size(2);
  first.set_index(4);
  first.set_commodity_name("原油");
  auto sameNumberOtherType = MakeCommodity(2, "CL");
  sameNumberOtherType.set_dot_size(3);
  std::vector<yb::pb::zentrel2::CommodityField> list = {first, sameNumberOtherType};
  book.Replace(list);

  EXPECT_EQ(book.DotSize("CL"), 3u) << "the later commodity with the same number wins";
  EXPECT_EQ(book.DotSize("XX"), 0u);
  ASSERT_EQ(book.Commodities().size(), 2u);
  // Summaries hands out a shared snapshot. Its summary keeps the flagged contract 2105 as main and
  // holds the name converted from UTF-8 to the ANSI code page.
  const auto summaries = book.Summaries();
  ASSERT_EQ(summaries->size(), 2u);
  EXPECT_EQ((*summaries)[0].main_contract_no, "2105");
  EXPECT_EQ((*summaries)[0].commodity_name_ansi, Utf8ToAnsi("原油"));
  EXPECT_EQ((*summaries)[0].index, 4u);

  // Replacing with an empty list clears the dot sizes and yields a new empty snapshot. The
  // snapshot still held in summaries keeps both entries.
  book.Replace(std::vector<yb::pb::zentrel2::CommodityField>{});
  EXPECT_EQ(book.DotSize("CL"), 0u);
  EXPECT_TRUE(book.Summaries()->empty());
  EXPECT_EQ(summaries->size(), 2u) << "an earlier snapshot stays valid";
}

TEST(CommodityBookTest, NameFitIsCountedAfterConversion) {
  // 24 Chinese characters: 72 bytes of UTF-8, 48 in the ANSI code page.
  std::string name;
  for (int i = 0; i < 24; ++i) name += "油";
  CommodityBook book;
  auto commodity = MakeCommodity(1, "CL");
  commodity.set_commodity_name(name);
  book.Replace(std::vector<yb::pb::zentrel2::CommodityField>{commodity});
  CommodityTable table;
  // The converted 48 bytes fit the name field, and the test expects them all; the 72 UTF-8 bytes
  // would be past the 49 characters the field holds.
  table.Rebuild({{1, book.Summaries()}});
  EXPECT_EQ(std::string(table.Records()[0].commodity_name), Utf8ToAnsi(name));
  EXPECT_EQ(std::strlen(table.Records()[0].commodity_name), 48u);
}

}  // namespace
}  // namespace halvern::data
