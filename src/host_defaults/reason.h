// How a host call hands back the reason it failed, for every host.
#ifndef LENX_HOST_DEFAULTS_REASON_H_
#define LENX_HOST_DEFAULTS_REASON_H_

#include <string>

namespace lenx {

// Reports phrase to the caller, when it asked, as the reason a host call
// did not do what it was asked; false, for that call to return. Only the
// core ends a run: a host reports and returns.
inline bool Report(std::string* reason, const char* phrase) {
  if (reason != nullptr) *reason = phrase;
  return false;
}

}  // namespace lenx

#endif  // LENX_HOST_DEFAULTS_REASON_H_
