#include "hosting/tls_files.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ziq {
namespace {

// Far more than any certificate chain or key.
constexpr off_t kMaxFileSize = 1 << 20;

// The file's bytes; its contents may be a secret, so they are wiped when done.
class FileText {
 public:
  ~FileText() { OPENSSL_cleanse(text_.data(), text_.size()); }

  // False with the reason in error. A FIFO or a device is never read: it
  // could block the start for ever.
  bool Read(const std::string& path, const std::string& what, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      error = "cannot read the " + what + " " + path + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
      error = "the " + what + " " + path + " is not a plain file";
      close(fd);
      return false;
    }
    text_.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text_.size()) {
      ssize_t n = read(fd, text_.data() + done, text_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    text_.resize(done);
    return true;
  }

  std::unique_ptr<BIO, decltype(&BIO_free)> Bio() const {
    return {BIO_new_mem_buf(text_.data(), static_cast<int>(text_.size())), BIO_free};
  }

 private:
  std::string text_;
};

// A key protected by a passphrase is refused instead of prompting for one.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

bool CheckTlsFiles(const std::string& certificate, const std::string& key, std::string& error) {
  error.clear();
  FileText certText, keyText;
  if (!certText.Read(certificate, "certificate", error) || !keyText.Read(key, "key", error)) {
    return false;
  }
  auto certBio = certText.Bio();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr), X509_free);
  auto keyBio = keyText.Bio();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
  ERR_clear_error();
  if (!cert) {
    error = "the certificate " + certificate + " holds no PEM certificate";
  } else if (!pkey) {
    error = "the key " + key + " holds no unencrypted PEM private key";
  } else if (X509_check_private_key(cert.get(), pkey.get()) != 1) {
    error = "the key " + key + " does not belong to the certificate " + certificate;
  }
  ERR_clear_error();
  return error.empty();
}

}  // namespace ziq
