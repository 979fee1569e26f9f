// Where the frame handler leaves pushed quotes.
#ifndef ZENTRELAPI_QUOTE_SINK_H
#define ZENTRELAPI_QUOTE_SINK_H

#include "yb.pb.zentrel2.pb.h"

namespace zentrelapi {

class QuoteSink
{
public:
    virtual ~QuoteSink() = default;
    // Called on the I/O thread for each quote push while a callback object is
    // registered. `quote` may be moved from; `envelope` is valid only during
    // the call, so whatever is kept must be copied. Must not block.
    virtual void HandOver(yb::pb::zentrel2::QuoteDetailField&& quote,
                          const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope) = 0;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_QUOTE_SINK_H
