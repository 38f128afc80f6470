/*
 * Finds, reads and appends user records in the registry data file and loads the icon names. Record
 * 0 is the header with the record count, and user records are numbered from 1. RegistryFind opens
 * and closes the file itself, while the read and append functions need a file already opened
 * through OpenRegistryData.
 */
#include "screens/registry.h"

#include "conference/node_table.h"
#include "host/host_files.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

// Takes no lock itself: both callers hold the node-table lock around it.
RegistryHeader ReadHeader(RegistryFile& f) {
  RegistryHeader header;
  f.Read(0, header.bytes);
  return header;
}

std::string StoredName(std::string_view name) {
  return std::string(name.substr(0, RegistryRecord::kNameCap));
}

}  // namespace

IconNames ReadIconNames() {
  IconNames names;
  TextFile file;
  if (!file.Open(std::string(kIconFile))) return names;
  size_t i = 0;
  do {
    std::string name = UpperCase(TrimSpaces(file.ReadLine()));
    names[i++] = name.substr(0, kIconNameCap);
  } while (i < kIconCount && !file.Eof());
  file.Close();
  return names;
}

bool OpenRegistryData(RegistryFile& f) { return f.Open(std::string(kRegistryDataFile)); }

int RegistryFind(Door& d, std::string_view name) {
  RegistryFile f;
  if (!OpenRegistryData(f)) {
    ShowText(d.term, kRegistryDataError);
    return 0;
  }
  const std::string wanted = StoredName(name);
  int result = 0;
  LockNodeTable(d);
  const int count = ReadHeader(f).RecordCount();
  RegistryRecord r;
  // No early exit on a match: with the name at records 2 and 5, the loop ends with 5, the newer
  // one.
  for (int k = 1; k <= count; ++k) {
    f.Read(static_cast<uint32_t>(k), r.bytes);
    if (r.Name() == wanted) result = k;
  }
  f.Close();
  UnlockNodeTable(d);
  return result;
}

RegistryRecord ReadRegistryRecord(Door& d, RegistryFile& f, int k) {
  RegistryRecord r;
  LockNodeTable(d);
  f.Read(static_cast<uint32_t>(k), r.bytes);
  UnlockNodeTable(d);
  return r;
}

int AppendRegistryRecord(Door& d, RegistryFile& f, const RegistryRecord& r) {
  // The lock spans reading the count through writing it back, so two nodes cannot take the same
  // number. A count of 4 puts the record at 5, and the header then says 5.
  LockNodeTable(d);
  RegistryHeader header = ReadHeader(f);
  header.SetRecordCount(static_cast<uint16_t>(header.RecordCount() + 1));
  const int k = header.RecordCount();
  // The record before the count: a save cut short (disk full, the door
  // killed) never leaves the header counting a record that is not there.
  f.Write(static_cast<uint32_t>(k), r.bytes);
  f.Write(0, header.bytes);
  UnlockNodeTable(d);
  return k;
}

void ShowRegistryReminder(Door& d) {
  if (RegistryFind(d, d.ownName) != 0) return;
  ShowText(d.term,
           "\\wh:\\cy***\\cr\\lc-\\cy-\\dg-\\yeYou have not filled out your user registry "
           "yet!\\dg-\\cy-\\lc-\\cr");
}

}  // namespace ziq
