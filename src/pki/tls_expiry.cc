#include "pki/tls_expiry.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <ctime>

#include "pki/certificate.h"
#include "util/check.h"

namespace vq::pki {
namespace {

std::chrono::system_clock::time_point NotAfter(const X509& cert) {
  std::tm end{};
  // A parsed certificate always carries a well-formed end date.
  VQ_CHECK(ASN1_TIME_to_tm(X509_get0_notAfter(&cert), &end) == 1);
  return std::chrono::system_clock::from_time_t(::timegm(&end));
}

std::string SubjectText(const X509& cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(&cert), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<size_t>(size)};
}

void AddExpiring(std::vector<CertificateExpiry>& out, const std::string& pem,
                 const std::string& path, std::chrono::system_clock::time_point now) {
  if (pem.empty()) {
    return;
  }
  Result<std::vector<Certificate>> certs = ReadCertificates(pem, path);
  VQ_CHECK(certs.ok(), "checked material reads again: " + certs.error().Message());
  for (const Certificate& cert : *certs) {
    std::chrono::system_clock::time_point end = NotAfter(*cert);
    if (end - now <= kExpiryWarningLead) {
      out.push_back(
          {.path = path, .subject = SubjectText(*cert), .not_after = end, .expired = now > end});
    }
  }
}

}  // namespace

std::vector<CertificateExpiry> ExpiringCertificates(const config::TLSConfig& files,
                                                    const TLSMaterial& tls,
                                                    std::chrono::system_clock::time_point now) {
  std::vector<CertificateExpiry> out;
  AddExpiring(out, tls.cert_chain_pem, files.CertFile, now);
  AddExpiring(out, tls.client_ca_pem, files.ClientCAFile, now);
  return out;
}

void WarnOfExpiry(const log::Logger& log, const config::TLSConfig& files, const TLSMaterial& tls,
                  std::chrono::system_clock::time_point now) {
  for (const CertificateExpiry& cert : ExpiringCertificates(files, tls, now)) {
    log.Warn(cert.expired ? "certificate has expired" : "certificate expires soon",
             log::String("path", cert.path), log::Time("not_after", cert.not_after),
             log::String("subject", cert.subject));
  }
}

}  // namespace vq::pki
