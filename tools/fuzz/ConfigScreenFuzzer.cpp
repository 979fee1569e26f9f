// Fuzz target of the configuration screen: the same bytes go to the screen
// and to TinyXML, the parser that both configuration readers use. A finding
// is any input on which they disagree:
// - the depth the screen counts is not the depth of the parsed document
//   (so the screen could pass a file that the parser recurses too deep on);
// - the most attributes of one element differ (the parser's time grows
//   with the square of that number);
// - under the real limit the screen's verdict is not that depth's;
// - the text the readers parse (XmlParserInput) does not give the document
//   that TiXmlDocument::LoadFile gives for the same file.
// The parser only sees what the screen allows up to kCountUpTo levels (far
// more than the limit, still small for its stack), or the fuzzer itself
// would overflow.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <tinyxml.h>

#include "FuzzHelp.h"
#include "testsupport/TinyXmlDepth.h"
#include "wyncote/ConfigFile.h"

namespace {

constexpr int kCountUpTo = 4096;

[[noreturn]] void Finding(const char* what, int screened, int parsed) {
  std::fprintf(stderr, "config screen finding: %s (screen %d, parser %d)\n", what, screened, parsed);
  std::abort();
}

std::string Printed(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (AskedForHelp(*argc, *argv)) {
    std::printf(
        "usage: %s [libFuzzer flags] [CORPUS_FOLDER...]\n"
        "Feeds each input to the configuration screen and to TinyXML and aborts where they disagree\n"
        "on depth, attributes or the parsed document. -help=1 lists libFuzzer's own flags;\n"
        "tools/fuzz/run_config_fuzz.sh builds the target and runs it on a seed corpus.\n",
        (*argv)[0]);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = wyncote::XmlParserInput(bytes);
  const wyncote::XmlExtent extent = wyncote::MeasureXml(text, kCountUpTo);
  const int screened = extent.depth;
  if (screened == wyncote::kXmlNestingUnknown || screened > kCountUpTo) return 0;

  TiXmlDocument parsed;
  parsed.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const int depth = testsupport::TinyXmlElementDepth(parsed);
  if (depth != screened) Finding("depths differ", screened, depth);
  const int attributes = testsupport::TinyXmlMostAttributes(parsed);
  if (attributes != extent.attributes) Finding("attribute counts differ", extent.attributes, attributes);
  const int verdict = wyncote::XmlNestingDepth(text);
  if ((verdict > wyncote::kMaxConfigNesting) != (depth > wyncote::kMaxConfigNesting)) {
    Finding("the verdict under the limit differs", verdict, depth);
  }

  // The same bytes as a file, read the way the readers once read them.
  if (size > 0) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    TiXmlDocument loaded;
    loaded.LoadFile(file, TIXML_DEFAULT_ENCODING);
    std::fclose(file);
    if (Printed(loaded) != Printed(parsed)) {
      Finding("LoadFile and Parse of the prepared text differ", depth,
              testsupport::TinyXmlElementDepth(loaded));
    }
  }
  return 0;
}
