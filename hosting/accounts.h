// Owned names: DIR/ziqhost.accounts, one line per name, the name as its
// owner first gave it (CP437, as node records hold names), a tab, and the
// password's Argon2id hash in libsodium's string form:
//
//     JÖRG<TAB>$argon2id$v=19$m=65536,t=2,p=1$...$...
//
// The file is mode 0600 and replaced whole at every change, under the lock
// DIR/ziqhost.accounts.lock, so two changes never lose one another and a
// crash leaves the old file or the new one. Names are looked up whatever the
// case of their letters. A file that is not fit to hold hashes (a link, a
// FIFO, another user's, open to others) or that does not keep this form is
// refused whole, with a message that says where.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ziq {

struct Account {
  std::string name;
  std::string hash;
};

struct Accounts {
  std::vector<Account> list;
  // The account of the name, whatever the case of its letters.
  const Account* Find(std::string_view name) const;
};

// Passwords are hashed as UTF-8 text (a CP437 terminal's typing turned into
// it), whatever way the caller came in, so one password works from every
// kind of terminal.
constexpr size_t kPasswordMinimum = 8;   // characters
constexpr size_t kPasswordCap = 128;     // characters; 4 bytes each at most
// Why the password cannot be chosen, as a phrase after "That password ...";
// nothing when it can.
std::optional<std::string> PasswordFault(std::string_view password);
// The Argon2id hash of the password (libsodium's interactive limits: about
// 64 MiB and tens of milliseconds, so run it off the host's loop); nothing
// when libsodium cannot make one (out of memory).
std::optional<std::string> HashPassword(std::string_view password);
bool PasswordMatches(const std::string& hash, std::string_view password);

std::string AccountsPath(const std::string& dir);
// Parses the file's text; nothing with a message naming the line when it
// does not keep the form (a line that is not NAME TAB HASH, a name the
// name rules refuse, a hash that is not an Argon2id string, a name twice, a
// last line without its end).
std::optional<Accounts> ParseAccounts(std::string_view text, const std::string& path,
                                      std::string& error);
std::string AccountsText(const Accounts& accounts);
// Reads DIR's accounts: none when there is no file yet; nothing with a
// message when the file is refused.
std::optional<Accounts> ReadAccounts(const std::string& dir, std::string& error);

// Whether the accounts and their lock file are fit to use, for a host that
// starts with owned names; false with a message.
bool CheckAccounts(const std::string& dir, std::string& error);

// Changes under the accounts lock (waits for it: run off the host's loop).
enum class AccountChange { Done, Unchanged, Failed };
// Gives the name the hash unless the name (whatever its case) has one
// already: Unchanged then.
AccountChange AddAccount(const std::string& dir, const std::string& name,
                         const std::string& hash, std::string& error);
// Clears the name's password, so the next call under it sets a new one:
// Unchanged when the name has none.
AccountChange RemoveAccount(const std::string& dir, const std::string& name, std::string& error);

// `ziqhost account DIR NAME --reset`: 0 done, 1 the name has no password or
// the file is refused, 2 bad arguments.
int AccountCommand(const std::vector<std::string>& args);

}  // namespace ziq
