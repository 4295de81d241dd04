// Secrets taken out of a text before it leaves the node in a support bundle.
//
//   Redactor redact({record.KubeletBootstrapToken});
//   std::string safe = redact(journal);
//
// Replaced by "REDACTED": every given secret (texts shorter than 8 bytes are
// ignored, they would match by chance), every PEM block from its BEGIN line to its
// END line (certificates and keys alike), every base64 run that holds a PEM block
// ("LS0tLS1CRUdJTi", as in a kubeconfig), and every text in the form of a kubelet
// bootstrap token (six and sixteen lower-case letters or digits around a dot). One
// pass over the text per secret and one for the forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vq::ctl {

inline constexpr std::string_view kRedacted = "REDACTED";

class Redactor {
 public:
  explicit Redactor(std::vector<std::string> secrets);

  std::string operator()(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace vq::ctl
