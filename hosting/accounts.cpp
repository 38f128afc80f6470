/*
 * Keeps the callers' names and password hashes in one text file, a line each of name, tab and
 * hash. Reading takes the whole file or none of it: one bad line refuses everything. Adding and
 * removing share one path that takes a lock, reads the file afresh, applies the change and writes
 * the whole list back. The sysop's reset command at the end goes through that same path.
 */
#include "hosting/accounts.h"

#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hosting/caller_name.h"
#include "hosting/private_file.h"
#include "hosting/test_bbs.h"
#include "terminal/console.h"
#include "terminal/glyphs.h"

namespace ziq {
namespace {

// About sixty thousand accounts; a bigger file is not one this host wrote.
constexpr size_t kAccountsCap = 8 * 1024 * 1024;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts once.
size_t CharacterCount(std::string_view utf8) {
  size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The rehash test answers -1 only for a string it cannot parse. A valid hash made with other cost
// settings gives 1 and is still accepted.
bool IsArgon2idHash(const std::string& hash) {
  if (hash.size() >= crypto_pwhash_STRBYTES || hash.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) != 0) {
    return false;
  }
  return crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

std::string LockPath(const std::string& dir) { return AccountsPath(dir) + ".lock"; }

// Runs change on the accounts as they are on disk, under the lock, and
// writes them back whole when it made a change.
template <typename Change>
AccountChange ChangeAccounts(const std::string& dir, Change change, std::string& error) {
  int lock = OpenPrivateLock(LockPath(dir), error);
  if (lock < 0) return AccountChange::Failed;
  // Blocks until the holder lets go; a signal that interrupts the wait only starts it again.
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = "cannot lock " + LockPath(dir);
      close(lock);
      return AccountChange::Failed;
    }
  }
  AccountChange result = AccountChange::Failed;
  // The read must come after the lock, so that the change builds on what the previous holder
  // wrote. If it fails, the result stays Failed and nothing is written.
  if (std::optional<Accounts> accounts = ReadAccounts(dir, error)) {
    result = change(*accounts) ? AccountChange::Done : AccountChange::Unchanged;
    if (result == AccountChange::Done &&
        !WritePrivateFile(AccountsPath(dir), AccountsText(*accounts), error)) {
      result = AccountChange::Failed;
    }
  }
  // Closing the descriptor releases the flock, so it has to follow the write.
  close(lock);
  return result;
}

}  // namespace

std::optional<std::string> PasswordFault(std::string_view password) {
  size_t characters = CharacterCount(password);
  if (characters < kPasswordMinimum) {
    return "is shorter than " + std::to_string(kPasswordMinimum) + " characters";
  }
  // Stray continuation bytes add nothing to the character count, so the byte length is bounded
  // too, at UTF-8's four bytes a character.
  if (characters > kPasswordCap || password.size() > 4 * kPasswordCap) {
    return "is longer than " + std::to_string(kPasswordCap) + " characters";
  }
  return std::nullopt;
}

std::optional<std::string> HashPassword(std::string_view password) {
  // sodium_init answers 1 when the library is already running, so only a negative value is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return std::nullopt;
  char hash[crypto_pwhash_STRBYTES];
  // The string carries its own random salt and cost settings, so the same password hashes
  // differently each time and nothing else need be stored to verify it.
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

bool PasswordMatches(const std::string& hash, std::string_view password) {
  if (sodium_init() < 0 || !IsArgon2idHash(hash)) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The pointer leads into list and holds only until the list is changed.
const Account* Accounts::Find(std::string_view name) const {
  for (const Account& a : list) {
    if (SameCallerName(a.name, name)) return &a;
  }
  return nullptr;
}

std::string AccountsPath(const std::string& dir) { return dir + "/ziqhost.accounts"; }

std::optional<Accounts> ParseAccounts(std::string_view text, const std::string& path,
                                      std::string& error) {
  if (sodium_init() < 0) {
    error = "libsodium cannot start";
    return std::nullopt;
  }
  Accounts accounts;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::string where = path + " line " + std::to_string(number);
    size_t end = text.find('\n');
    // AccountsText ends each line with a newline, so a last line without one means lost text; its
    // hash might be incomplete.
    if (end == std::string_view::npos) {
      error = where + " has no line end: the file is cut short";
      return std::nullopt;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    size_t tab = line.find('\t');
    Account a;
    if (tab != std::string_view::npos) {
      a.name = std::string(line.substr(0, tab));
      a.hash = std::string(line.substr(tab + 1));
    }
    if (tab == std::string_view::npos || !IsArgon2idHash(a.hash)) {
      error = where + " is not a name, a tab and an Argon2id password hash";
      return std::nullopt;
    }
    // A name must already equal its tidied form, the form in which AccountCommand looks names up.
    if (auto fault = CallerNameFault(a.name); fault || TidyCallerName(a.name) != a.name) {
      error = where + ": the name " + (fault ? *fault : "is not kept as the host keeps names");
      return std::nullopt;
    }
    // Find stops at the first match, so a second entry for the same name could never be reached.
    if (accounts.Find(a.name) != nullptr) {
      error = where + " repeats a name";
      return std::nullopt;
    }
    accounts.list.push_back(std::move(a));
  }
  return accounts;
}

std::string AccountsText(const Accounts& accounts) {
  std::string text;
  for (const Account& a : accounts.list) text += a.name + "\t" + a.hash + "\n";
  return text;
}

std::optional<Accounts> ReadAccounts(const std::string& dir, std::string& error) {
  std::string text;
  switch (ReadPrivateFile(AccountsPath(dir), kAccountsCap, text, error)) {
    case PrivateRead::Missing:
      // No file yet counts as an empty list, so the first AddAccount needs no preparation.
      return Accounts{};
    case PrivateRead::Refused:
      return std::nullopt;
    case PrivateRead::Read:
      break;
  }
  return ParseAccounts(text, AccountsPath(dir), error);
}

bool CheckAccounts(const std::string& dir, std::string& error) {
  if (!ReadAccounts(dir, error)) return false;
  // Opening the lock file shows early whether later changes could get that far; the lock itself is
  // not taken.
  int lock = OpenPrivateLock(LockPath(dir), error);
  if (lock < 0) return false;
  close(lock);
  return true;
}

// The name is stored as given, so it must already be tidy and without fault, or the next
// ParseAccounts refuses the file. The search runs under the lock: of two calls adding the same
// name at once, the second gets Unchanged and the first hash stays.
AccountChange AddAccount(const std::string& dir, const std::string& name,
                         const std::string& hash, std::string& error) {
  return ChangeAccounts(
      dir,
      [&](Accounts& accounts) {
        if (accounts.Find(name) != nullptr) return false;
        accounts.list.push_back({name, hash});
        return true;
      },
      error);
}

AccountChange RemoveAccount(const std::string& dir, const std::string& name, std::string& error) {
  return ChangeAccounts(
      dir,
      [&](Accounts& accounts) {
        return std::erase_if(accounts.list,
                             [&](const Account& a) { return SameCallerName(a.name, name); }) > 0;
      },
      error);
}

int AccountCommand(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[2] != "--reset") {
    std::fputs("ziqhost account: give the system folder, a name and --reset\n", stderr);
    return 2;
  }
  // The sysop's terminal speaks what the setup program's does.
  const Charset charset = CharsetSetting(Charset::Utf8);
  std::string typed;
  // The name goes through Utf8Typing byte by byte. Whatever it hands back is appended before a
  // byte it did not take, which keeps the typed order.
  if (charset == Charset::Utf8) {
    Utf8Typing utf8;
    for (unsigned char c : args[1]) {
      std::string made;
      const bool taken = utf8.Take(c, made);
      typed += made;
      if (!taken) typed += static_cast<char>(c);
    }
  } else {
    typed = args[1];
  }
  const std::string name = TidyCallerName(typed);
  const std::string dir = AbsoluteDir(args[0]);
  std::string error;
  switch (RemoveAccount(dir, name, error)) {
    // Clearing a password removes the whole account line, so the name is then free for AddAccount
    // again.
    case AccountChange::Done:
      std::printf("ziqhost account: the password of %s is cleared; the next call under the name "
                  "sets a new one\n",
                  args[1].c_str());
      return 0;
    case AccountChange::Unchanged:
      std::fprintf(stderr, "ziqhost account: %s has no password in %s\n", args[1].c_str(),
                   AccountsPath(dir).c_str());
      return 1;
    case AccountChange::Failed:
      break;
  }
  std::fprintf(stderr, "ziqhost account: %s\n", error.c_str());
  return 1;
}

}  // namespace ziq
