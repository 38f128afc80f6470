// The certificate and private key the web side serves TLS with, checked
// before anything starts so that a wrong file is one clear line for the
// sysop, not a failure deep in the TLS library or a passphrase prompt.
#pragma once

#include <string>

namespace ziq {

// True when the certificate file holds a PEM certificate (a chain may
// follow), the key file an unencrypted PEM private key, and the key belongs
// to the certificate; otherwise false with the reason in error.
bool CheckTlsFiles(const std::string& certificate, const std::string& key, std::string& error);

}  // namespace ziq
