// libLumivex.so as a host sees it: linked against the library alone, with
// the host's own generation of the view's schema revision. What the library
// exports, host objects that cross into the view and are gone before the
// view is, and a paint that lands in the host's window.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lumivex.h"
#include "ViewTestSupport.h"
#include "winplat/Host.h"

using namespace winplat;
using namespace lumivex::test;

namespace {

constexpr const char* kCode = "FO_CU_2503";
constexpr std::uint64_t kEnd = 1'699'920'000;

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Names of the defined global symbols in the dynamic symbol table of an
// ELF64 file.
std::set<std::string> ExportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 1; s < count; ++s) {
      const int binding = ELF64_ST_BIND(symbols[s].st_info);
      if (symbols[s].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(Demangle(image.data() + strings.sh_offset + symbols[s].st_name));
    }
  }
  return names;
}

struct ViewDeleter {
  void operator()(ILumivex* view) const { DeleteLumivex(view); }
};
using ViewPtr = std::unique_ptr<ILumivex, ViewDeleter>;

}  // namespace

TEST(Lumivex, ExportsTheFactoryPairAndTheInterfaceOnly) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&CreateLumivex), &info), 0);
  const std::set<std::string> symbols = ExportedSymbols(info.dli_fname);
  const std::set<std::string> expected = {
      "CreateLumivex",
      "DeleteLumivex",
      "ILumivex::ILumivex()",
      "ILumivex::ILumivex(ILumivex const&)",
      "ILumivex::~ILumivex()",
      "ILumivex::operator=(ILumivex const&)",
      "vtable for ILumivex",
      "typeinfo for ILumivex",
      "typeinfo name for ILumivex",
  };
  EXPECT_EQ(symbols, expected) << info.dli_fname;
  for (const std::string& name : symbols) {
    EXPECT_EQ(name.find("google"), std::string::npos) << name;
    EXPECT_EQ(name.find("yb::pb"), std::string::npos) << name;
  }
  // The two functions have C names, so a host finds them with dlsym.
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(dlsym(self, "CreateLumivex"), reinterpret_cast<void*>(&CreateLumivex));
  EXPECT_EQ(dlsym(self, "DeleteLumivex"), reinterpret_cast<void*>(&DeleteLumivex));
  dlclose(self);
}

// The view copies what the host hands it: the host's commodity (with its
// lists), its quote (with fields this revision does not know) and its bars
// are destroyed before the view paints them, and before the view is.
TEST(Lumivex, HostObjectsAreCopiedAndMayGoFirst) {
  HostWindow window;
  ViewPtr view(CreateLumivex());
  ASSERT_NE(view, nullptr);
  {
    auto commodity = std::make_unique<pb::CommodityField>(Commodity(0.5, 2));
    for (int i = 0; i < 20; ++i) {
      auto* contract = commodity->add_contract_no_list();
      contract->set_contract_no("25" + std::to_string(i) + std::string(40, 'x'));
      auto* segment = commodity->add_tradingtime_seg();
      segment->set_begin_time("09:00:00" + std::string(40, ' '));
    }
    commodity->set_commodity_name(std::string(200, 'n'));
    // A quote as a newer sender writes it: fields 20 and 21 stay unknown here.
    auto quote = std::make_unique<pb::QuoteDetailField>(Quote(kCode, kEnd * 1000, 100, 1, 99));
    std::string bytes = quote->SerializeAsString();
    const char unknownFields[] = {'\xa1', '\x01', 0, 0, 0, 0, 0, 0, '\xf0', '\x3f',   // 20: 1.0
                                  '\xa9', '\x01', 0, 0, 0, 0, 0, 0, 0,      '\x40'};  // 21: 2.0
    bytes.append(unknownFields, sizeof(unknownFields));
    ASSERT_TRUE(quote->ParseFromString(bytes));
    ASSERT_EQ(quote->GetReflection()->GetUnknownFields(*quote).field_count(), 2);
    auto code = std::make_unique<std::string>(kCode);
    auto bars = std::make_unique<std::vector<pb::KlineDataField>>(Bars(80, kEnd));
    view->SetData(*commodity, *code, *quote, 1, *bars);
    quote->set_time_flag((kEnd + 30) * 1000);
    view->UpdateQuote(*quote);
  }
  view->AttachWindow(window.Handle());
  Pump();
  // The contract code was kept: its quotes still count, others do not.
  TakePostedPaints(window.Handle());
  view->UpdateQuote(Quote(kCode, (kEnd + 90) * 1000, 101, 1));
  view->UpdateQuote(Quote("FO_CU_2505", (kEnd + 90) * 1000, 101, 1));
  EXPECT_EQ(TakePostedPaints(window.Handle()), 1);
  view->DetachWindow();
}

// A paint fills the client area black and frames the chart area; a client
// area of 120 × 40 or less stays black.
TEST(Lumivex, PaintFramesTheChartArea) {
  struct Case {
    int width, height;
    bool framed;
  } const cases[] = {{720, 440, true}, {121, 41, true}, {120, 41, false}, {121, 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    HostWindow window(c.width, c.height);
    ViewPtr view(CreateLumivex());
    view->AttachWindow(window.Handle());
    view->SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(60, kEnd));
    Pump();
    RgbImage image;
    ASSERT_TRUE(CopyWindowPixels(window.Handle(), &image));
    ASSERT_EQ(image.width, c.width);
    const std::uint32_t red = 0xEB0000;  // RGB(235, 0, 0) as 0x00RRGGBB
    // The frame's top edge at the chart's top left corner; the client's corner black.
    EXPECT_EQ(image.At(0, 0), 0u);
    EXPECT_EQ(image.At(60, 10) != 0, c.framed);
    if (c.height > 100) {
      EXPECT_EQ(image.At(60, 10), red);
      EXPECT_EQ(image.At(60, 290), 0xC00000u) << "the separator, RGB(192, 0, 0)";
    }
    EXPECT_EQ(image.At(c.width - 1, c.height - 1), 0u);
    view->DetachWindow();
  }
}
