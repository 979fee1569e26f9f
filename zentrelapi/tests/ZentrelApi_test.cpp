// The exported interface without a server: results before a connection,
// Connect's own results, and the library's dynamic symbol table.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RecordingSpi.h"
#include "ZentrelApi.h"
#include "testsupport/ApiPtr.h"

namespace pb = yb::pb::zentrel2;

namespace {

using testsupport::ApiPtr;

// Calls each of the nine request operations with a message (or none) and
// the given request id; returns the nine results.
std::vector<int> AllRequests(CZentrelApi& api, const char* reqId, bool withMessage) {
  // The messages stay empty because these tests only look at result codes. One
  // ReqQryCommodityField serves both ReqQryCommodity and ReqQryCommodityDetail, and ReqLogout
  // takes no message at all.
  pb::ReqLoginField login;
  pb::ReqQryCommodityField commodity;
  pb::ReqQryHistoryField history;
  pb::ReqHisMoneyFlowField money;
  pb::ReqSubscribedField sub;
  pb::ReqUnSubscribedField unsub;
  pb::HeartBeatField hb;
  // The braced list keeps call order, so a mismatch in the returned vector names the operation by
  // its position, from ReqLogin at 0 to ReqHeartBeat at 8.
  return {api.ReqLogin(withMessage ? &login : nullptr, reqId),
          api.ReqLogout(reqId),
          api.ReqQryCommodity(withMessage ? &commodity : nullptr, reqId),
          api.ReqQryCommodityDetail(withMessage ? &commodity : nullptr, reqId),
          api.ReqQryHistory(withMessage ? &history : nullptr, reqId),
          api.ReqQryMoneyFlow(withMessage ? &money : nullptr, reqId),
          api.ReqSubscribe(withMessage ? &sub : nullptr, reqId),
          api.ReqUnSubscribe(withMessage ? &unsub : nullptr, reqId),
          api.ReqHeartBeat(withMessage ? &hb : nullptr, reqId)};
}

std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so the unique_ptr hands it to std::free. On failure
  // it returns null with a nonzero status.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  // Names that are not mangled, such as C-linkage symbols, fail to demangle and come back
  // unchanged, so every symbol still yields a name.
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Names of the defined global symbols in the dynamic symbol table of an
// ELF64 file.
std::vector<std::string> ExportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  // A file shorter than an ELF64 header gives an empty list, and so does a file that could not be
  // opened; the caller's non-empty assertion turns that into a failure.
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // The sh_link of a dynamic symbol table holds the index of the string table that its st_name
    // offsets point into.
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is the reserved null symbol, so the scan starts at 1.
    for (size_t s = 1; s < count; ++s) {
      const int binding = ELF64_ST_BIND(symbols[s].st_info);
      // Undefined entries are the library's imports, and local ones are not visible to other
      // objects. What remains, defined and global or weak, is what the library exports.
      if (symbols[s].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      // The name is read as a NUL-terminated string that starts st_name bytes into the string
      // table.
      names.push_back(image.data() + strings.sh_offset + symbols[s].st_name);
    }
  }
  return names;
}

}  // namespace

TEST(ZentrelApi, RequestsBeforeConnectionReportNotConnectedAndNullIdFirst) {
  ApiPtr api(CZentrelApi::CreateApi());
  ASSERT_NE(api, nullptr);
  RecordingSpi spi;
  api->RegisterSpi(&spi);
  for (bool withMessage : {true, false}) {
    // An empty id counts as an id: it gets -2 like "id". Only a null id gets -3, even without a
    // connection, so the null check comes before the connection check.
    EXPECT_EQ(AllRequests(*api, "id", withMessage), std::vector<int>(9, -2));
    EXPECT_EQ(AllRequests(*api, "", withMessage), std::vector<int>(9, -2));
    EXPECT_EQ(AllRequests(*api, nullptr, withMessage), std::vector<int>(9, -3));
  }
  // None of the 54 rejected requests (3 ids, 2 modes, 9 operations) may fire a callback.
  EXPECT_TRUE(spi.Calls().empty());
}

TEST(ZentrelApi, ConnectResults) {
  // The recorder is declared outside the block so that it outlives the API object and can show
  // whether destroying that object produced any callback.
  RecordingSpi spi;
  {
    // No host: -3, and the object can still connect later; an address
    // that the client rejects (port out of range): -1, without callback;
    // after that every Connect is a repeated one.
    ApiPtr api(CZentrelApi::CreateApi());
    api->RegisterSpi(&spi);
    EXPECT_EQ(api->Connect(nullptr, 80), -3);
    EXPECT_EQ(api->Connect(nullptr, 80), -3);
    EXPECT_EQ(api->Connect("127.0.0.1", 70000), -1);
    // Only the sign of the repeated-connect result is pinned, but every later repeat must return
    // the same value.
    const int repeated = api->Connect("127.0.0.1", 80);
    EXPECT_LT(repeated, 0);
    EXPECT_EQ(api->Connect("127.0.0.1", 80), repeated);
    // A null host still gives -3 after a connect attempt, so the host check comes before the
    // repeated-connect check.
    EXPECT_EQ(api->Connect(nullptr, 80), -3);
    // Right after these calls nothing is connected, so requests keep returning -2.
    EXPECT_EQ(AllRequests(*api, "id", true), std::vector<int>(9, -2));
  }
  // Neither the rejected connects nor destroying the object after a connect attempt may have made
  // a callback.
  EXPECT_TRUE(spi.Calls().empty());
  // DeleteApi must accept a null pointer; this line only fails by crashing.
  CZentrelApi::DeleteApi(nullptr);
}

TEST(ZentrelApi, ExportsOnlyTheTwoClasses) {
  Dl_info info{};
  // dladdr maps the address of CreateApi to the file it was loaded from, so the symbol table below
  // is read from that file on disk.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&CZentrelApi::CreateApi), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const std::vector<std::string> symbols = ExportedSymbols(info.dli_fname);
  ASSERT_FALSE(symbols.empty()) << info.dli_fname;

  std::set<std::string> names;
  for (const std::string& symbol : symbols) {
    const std::string name = Demangle(symbol.c_str());
    names.insert(name);
    // Every exported symbol must belong to one of the two classes. rfind at position 0 is a prefix
    // test: "CZentrelApi::CreateApi()" matches, while a symbol leaking from the library's
    // internals fails and is printed.
    const bool ours = name.rfind("CZentrelApi::", 0) == 0 || name.rfind("CZentrelSpi::", 0) == 0 ||
                      name == "vtable for CZentrelApi" || name == "vtable for CZentrelSpi" ||
                      name == "typeinfo for CZentrelApi" || name == "typeinfo for CZentrelSpi" ||
                      name == "typeinfo name for CZentrelApi" || name == "typeinfo name for CZentrelSpi";
    EXPECT_TRUE(ours) << "exported: " << name;
  }
  // T and P are the shared parameter tail and namespace as the demangler prints them, e.g.
  // "yb::pb::zentrel2::QuoteDetailField const*, tagRspExParam const&)".
  const std::string T = "tagRspExParam const&)";
  const std::string P = "yb::pb::zentrel2::";
  const std::vector<std::string> expected = {
      "CZentrelApi::CreateApi()",
      "CZentrelApi::DeleteApi(CZentrelApi*)",
      "CZentrelApi::CZentrelApi()",
      "CZentrelApi::CZentrelApi(CZentrelApi const&)",
      "CZentrelApi::~CZentrelApi()",
      "CZentrelApi::operator=(CZentrelApi const&)",
      "vtable for CZentrelApi",
      "CZentrelSpi::CZentrelSpi()",
      "CZentrelSpi::CZentrelSpi(CZentrelSpi const&)",
      "CZentrelSpi::~CZentrelSpi()",
      "CZentrelSpi::operator=(CZentrelSpi const&)",
      "vtable for CZentrelSpi",
      "CZentrelSpi::OnConnect()",
      "CZentrelSpi::OnDisconnect(int)",
      "CZentrelSpi::OnRtnQuotation(" + P + "QuoteDetailField const*, " + T,
      "CZentrelSpi::OnRtnCommodity(" + P + "CommodityField const*, " + T,
      "CZentrelSpi::OnRtnDepthQuotation(" + P + "DepthQuoteField const*, " + T,
      "CZentrelSpi::OnRtnTickerQuotation(" + P + "TickerField const*, " + T,
      "CZentrelSpi::OnLoginRsp(" + P + "RspLoginField const&, " + T,
      "CZentrelSpi::OnLogoutRsp(" + T,
      "CZentrelSpi::OnQryCommodityRsp(" + P + "RspQryCommodityField const&, " + T,
      "CZentrelSpi::OnQryCommodityDetailRsp(" + P + "RspQryCommodityDetailField const&, " + T,
      "CZentrelSpi::OnQryHistoryRsp(" + P + "RspReqQryHistoryField const&, " + T,
      "CZentrelSpi::OnQryMoneyFlowRsp(" + P + "RspHisMoneyFlowField const&, " + T,
      "CZentrelSpi::OnSubscribeRsp(" + P + "RspSubscribedField const&, " + T,
      "CZentrelSpi::OnUnSubscribeRsp(" + T,
      "CZentrelSpi::OnRspHeartBeat(" + P + "HeartBeatField const&, " + T,
  };
  // Each expected name must be present. The typeinfo symbols are allowed above but not required
  // here.
  for (const std::string& name : expected) {
    EXPECT_EQ(names.count(name), 1u) << "missing: " << name;
  }
}

TEST(ZentrelApi, RecordLayout) {
  // Fixed offsets and size mean that reordering members, adding one or changing a member's width
  // moves at least one of these numbers. error_code at 8 with error_message at 16 leaves 8 bytes
  // for error_code and its padding.
  EXPECT_EQ(offsetof(tagRspExParam, req_id), 0u);
  EXPECT_EQ(offsetof(tagRspExParam, error_code), 8u);
  EXPECT_EQ(offsetof(tagRspExParam, error_message), 16u);
  EXPECT_EQ(offsetof(tagRspExParam, ts), 24u);
  EXPECT_EQ(sizeof(tagRspExParam), 32u);
}
