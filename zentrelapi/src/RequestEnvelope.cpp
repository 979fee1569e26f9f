/*
 * Serializes the one envelope every request travels in; the payload goes into its Any field only
 * when given.
 */
#include "RequestEnvelope.h"

namespace zentrelapi {

std::string BuildRequestEnvelope(yb::pb::zentrel2::EnumMethods method, const char* req_id,
                                 const google::protobuf::Message* payload) {
  yb::pb::zentrel2::YbBaseMessage envelope;
  envelope.set_method(method);
  // `req_id` must not be null: SendRequest returns -3 for a null id before it gets here.
  envelope.set_req_id(req_id);
  if (payload != nullptr) {
    envelope.mutable_data()->PackFrom(*payload);
  }
  return envelope.SerializeAsString();
}

}  // namespace zentrelapi
