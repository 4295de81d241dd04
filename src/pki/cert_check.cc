/*
 * Decodes a PEM certificate, reads its subject common name and stores the text only if that name
 * is the expected one. Each step must succeed before the next, so a rejected certificate leaves an
 * existing file as it was.
 */
#include "pki/cert_check.h"

#include <openssl/err.h>

#include <optional>

#include "files/atomic_write.h"
#include "pki/internal/pem.h"

namespace vq::pki {

Result<Certificate> DecodeCertPEM(std::string_view cert) {
  std::optional<PemBlock> block = FirstPemBlock(cert);
  if (!block) {
    return Error::New("unable to decode provided certificate");
  }
  const auto* const begin = reinterpret_cast<const unsigned char*>(block->bytes.data());
  // d2i_X509 moves next past what it has read, while begin stays put for the length check below.
  const unsigned char* next = begin;
  Certificate parsed(d2i_X509(nullptr, &next, static_cast<long>(block->bytes.size())));
  // Bytes after the certificate's DER structure make the payload no certificate.
  if (!parsed || next != begin + block->bytes.size()) {
    // OpenSSL keeps errors in a per-thread queue, and leftovers could be mistaken for the failure
    // of a later call.
    ERR_clear_error();
    return Error::New("unable to parse provided certificate after decoding");
  }
  return parsed;
}

std::string SubjectCommonName(const X509& cert) {
  const X509_NAME* subject = X509_get_subject_name(&cert);
  if (subject == nullptr) {
    return {};
  }
  // The last common name counts when a subject has several.
  int last = -1;
  // Each search starts after the index given, so -1 begins at the first entry. Common names at
  // entries 1 and 3 leave last at 3.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
    last = i;
  }
  if (last < 0) {
    return {};
  }
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
  unsigned char* utf8 = nullptr;
  const int size = ASN1_STRING_to_UTF8(&utf8, value);
  if (size < 0) {
    ERR_clear_error();
    return {};
  }
  // The explicit size keeps an embedded zero byte in the name, so a name cannot match merely by
  // its part before that byte.
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
  // ASN1_STRING_to_UTF8 allocated the buffer, and the caller has to free it.
  OPENSSL_free(utf8);
  return name;
}

Error CheckAndWriteCert(const host::HostEnv& env, const CheckAndWriteCertOpts& opts) {
  Result<Certificate> cert = DecodeCertPEM(opts.Contents);
  if (!cert.ok()) {
    return Error::Wrap("error checking cert", cert.error());
  }
  const std::string cn = SubjectCommonName(**cert);
  if (cn != opts.ExpectedCN) {
    return Error::New("got invalid CN for " + opts.FileName + ": wanted " + opts.ExpectedCN +
                      " but got " + cn);
  }
  if (Error err = files::WriteFileAtomically(env, opts.FileName, opts.Contents, {.perm = 0644});
      !err.ok()) {
    return Error::Wrap("error writing " + opts.FileName + " certificate", err);
  }
  return Error();
}

}  // namespace vq::pki
