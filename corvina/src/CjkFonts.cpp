/*
 * Picks an installed font that can write simplified Chinese, preferring kPreferredFamily, and adds
 * it as a substitute for each style-sheet family name.
 */
#include "CjkFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace {

const char* const kPreferredFamily = "WenQuanYi Zen Hei";
const char* const kStyleSheetFamilies[] = {"黑体", "宋体"};

QString InstalledCjkFamily() {
  QFontDatabase database;
  const QStringList families = database.families(QFontDatabase::SimplifiedChinese);
  if (families.contains(QString::fromLatin1(kPreferredFamily))) return QString::fromLatin1(kPreferredFamily);
  // With no such font this returns an empty name, and InstallCjkFontSubstitutions then changes
  // nothing.
  return families.isEmpty() ? QString() : families.front();
}

}  // namespace

void InstallCjkFontSubstitutions() {
  const QString family = InstalledCjkFamily();
  if (family.isEmpty()) return;
  for (const char* name : kStyleSheetFamilies) {
    const QString styleFamily = QString::fromUtf8(name);
    // The check keeps repeated calls from appending the same substitute again.
    if (!QFont::substitutes(styleFamily).contains(family)) QFont::insertSubstitution(styleFamily, family);
  }
}
