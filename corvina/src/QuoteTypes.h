// The program's names for the schema types, the Qt meta-types that let them
// travel in queued signals, and the contract code helpers.
#pragma once

#include <QMetaType>
#include <string>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace nsquote = yb::pb::zentrel2;

Q_DECLARE_METATYPE(nsquote::QuoteDetailField)
Q_DECLARE_METATYPE(nsquote::KlineDataField)
Q_DECLARE_METATYPE(nsquote::EnumKLineType)
Q_DECLARE_METATYPE(std::string)
// std::vector<nsquote::KlineDataField> is declared by Qt's container support.

// Registers, under the names that the signal and slot signatures spell, every
// type that the quote thread's and the main window's signals carry. Call it on
// the GUI thread before the first queued connection is made; repeated calls
// are harmless.
void RegisterQuoteMetaTypes();

// The contract code: the security type's name, "_", the commodity number,
// "_", the contract number (for example FO_CU_1905).
std::string MakeContractCode(int securityType, const std::string& commodityNo, const std::string& contractNo);

// Takes a contract code apart into its commodity and contract numbers. True
// for a code of three pieces, and for the code of a commodity without
// contracts ("FO_CU_", whose contract number is empty); false otherwise, the
// outputs then untouched. No piece that is not there is ever read.
bool SplitContractCode(const std::string& code, std::string& commodityNo, std::string& contractNo);

// True when the bar's open, high, low, close and volume are all finite
// numbers. A bar with an infinite or NaN value has no place on a chart: its
// extent would stretch the axis without end (or make it NaN), and no other
// bar would show. A negative price is a finite number: its bar stays.
bool IsDrawableBar(const nsquote::KlineDataField& bar);

// The drawable bars of `bars`, in their order.
std::vector<nsquote::KlineDataField> DrawableBars(std::vector<nsquote::KlineDataField> bars);
