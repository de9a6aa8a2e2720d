// dovra-data: looks at a Dovra data folder, exports its samples as CSV and
// rebuilds a data folder from the raw archive.

#include "tools/dovra_data.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "paths/layout.h"
#include "reading/time_text.h"

namespace {

using dovra::data::Options;

// The statuses the help text promises to scripts. A command that throws ends as kFailed in main,
// while kUsage comes back through parse before a command has started.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A raw string, so backslashes such as \x00 are printed as written; a closing parenthesis directly
// followed by a double quote would end it early. Commands, options and exit statuses are spelled
// out by hand, so a change to kValued, allowed or the constants above has to be repeated here.
constexpr const char* kHelp = R"(usage: dovra-data [--data DIR] COMMAND [OPTIONS]

Looks at the data Dovra has stored, gets it out as CSV files, and rebuilds
the data folder from its raw archive. The data folder is only ever read;
export and rebuild write into a new folder of your choice.

  --data DIR  the data folder; default: ~/PelloranData
  --help      show this text
  --version   show the version

Commands:

  summary [--json]
      Samples per type (count, first and last start time), the phones
      (each phone is the device name its batches carry: batches, samples,
      last receipt), tombstones, batches, the last receipt time and the
      size of the database, as aligned text; with --json, as one JSON
      object for scripts. Control
      characters and bytes that are not UTF-8 in what the phone sent are
      shown escaped as the data window shows them (\x00, \x1B, \u202E, \xFF;
      a backslash as \\).

  export --out DIR [--type TYPE] [--device NAME] [--since TIME] [--until TIME]
      Writes one CSV file per sample type into DIR, which is created when
      missing and must be empty: RFC 4180 (commas, CRLF, quotes where
      needed), UTF-8, a header row with the column names of the samples
      table, metadata as its JSON text. An empty field is NULL; "" is an
      empty text. Each file appears only once it is complete.
        --type TYPE   only samples of this type, e.g. heart_rate,
                      spelled as summary lists it (a type that no sample
                      has is an error)
        --device NAME only the samples of one phone: those the batches
                      of the phone named NAME wrote last, NAME spelled
                      exactly as summary lists the phones ("" for the
                      batches that named no phone; a name that no batch
                      has is an error). This is how to export one
                      person's data when several phones send to Dovra.
        --since TIME  only samples that start at TIME or later
        --until TIME  only samples that start before TIME
      TIME is a date and time with Z or an offset, such as
      2024-05-01T12:00:00Z or 2024-05-01T14:00:00.000+02:00, or a month or a
      day, meaning its first midnight in UTC: 2024-05 or 2024-05-01. Start
      times are compared as times, whatever offset the phone wrote. With
      --since or --until, a sample whose start time is not such a time is
      left out (export without them to get every sample).

  rebuild --out NEWDIR
      Builds a complete new data folder in NEWDIR, which is created when
      missing and must be empty, from the raw archive alone: every raw batch
      file is stored again through Dovra's own ingest, in the order the
      batches were received (month folder, then receipt time, then file
      name). A batch's receipt time is the one the old database (in the
      data folder) recorded for its file, else the file's modification
      time: for a file it has no time for, and for every file when it
      cannot be read (the report then says why). It reports the batches
      ingested, every file skipped with the reason, and the rows written.

Exit status: 0 on success (for rebuild also when files were skipped), 1 when
the data folder, its database or the output folder cannot be used (one line
on standard error says why), 2 on a usage error. While Dovra stores a batch
the database is locked; dovra-data waits up to 3 seconds for it.
)";

// What parse hands to run. When --data is not given, options.data stays empty until run puts the
// default there.
struct Parsed {
  std::string command;
  Options options;
  std::vector<std::string> given;  // command options seen, for checking
};

// Returns the status so that a caller can report the problem and leave in one statement.
int usage(const std::string& problem) {
  std::cerr << "dovra-data: " << problem << " (see dovra-data --help)\n";
  return kUsage;
}

// A --since or --until value: a time as the phone writes them, or a month
// (2024-05) or a day (2024-05-01) standing for its first midnight in UTC.
std::optional<std::int64_t> optionTime(const std::string& text) {
  // The length alone tells a month from a day: 2024-05 becomes 2024-05-01T00:00:00Z, and
  // 2024-05-01 gets only the time added. Whether such a date exists is left to the parser, so
  // 2024-99 is passed on with its suffix too.
  const bool digits = std::all_of(text.begin(), text.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  if (digits && text.size() == 7) return dovra::timetext::parse(text + "-01T00:00:00Z");
  if (digits && text.size() == 10) return dovra::timetext::parse(text + "T00:00:00Z");
  return dovra::timetext::parse(text);
}

// Stores one option with its value. Nothing returned means it was accepted; a status means parse
// must stop with it. An option given twice keeps the later value.
std::optional<int> option(const std::string& word, const std::string& value, Parsed& out) {
  // Kept out of `given` because every command takes --data, and allowed() would refuse it.
  if (word == "--data") {
    out.options.data = value;
    return std::nullopt;
  }
  out.given.push_back(word);
  if (word == "--out") {
    out.options.out = value;
  } else if (word == "--type") {
    out.options.type = value;
  } else if (word == "--device") {
    out.options.device = value;
  } else if (const auto time = optionTime(value)) {
    (word == "--since" ? out.options.since : out.options.until) = *time;
  } else {
    return usage(word + " wants a time such as 2024-05-01 or 2024-05-01T12:00:00Z, not \"" + value +
                 "\"");
  }
  return std::nullopt;
}

// The options each command takes.
bool allowed(const std::string& command, const std::string& word) {
  if (command == "summary") return word == "--json";
  if (command == "export") {
    return word == "--out" || word == "--type" || word == "--device" || word == "--since" ||
           word == "--until";
  }
  // By the time parse asks, unknown commands have been refused, so what is left here is rebuild.
  return word == "--out";
}

// Returns an exit status when there is nothing (more) to do.
std::optional<int> parse(const std::vector<std::string>& words, Parsed& out) {
  // The options that take the next word as their value. option() reads the value of a word it has
  // no branch for as a time, so a new entry here needs a branch there, and a place in allowed()
  // too.
  constexpr const char* kValued[] = {"--data", "--out", "--type", "--device", "--since", "--until"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Words are handled from left to right, so help wins over a mistake that follows it but not
    // over one before it: "--bogus --help" reports the unknown option.
    if (word == "--help" || word == "-h" || word == "help") {
      std::cout << kHelp;
      return kDone;
    }
    if (word == "--version") {
      // The pieces are joined at compile time, which works only while DOVRA_VERSION is a string
      // literal.
      std::cout << "dovra-data " DOVRA_VERSION "\n";
      return kDone;
    }
    if (std::find(std::begin(kValued), std::end(kValued), word) != std::end(kValued)) {
      if (i + 1 == words.size()) return usage(word + " needs a value");
      // The value is consumed whatever it looks like: "--out --help" names a folder called --help,
      // and an empty word after --device is a valid phone name.
      if (auto status = option(word, words[++i], out)) return status;
    } else if (word == "--json") {
      out.options.json = true;
      out.given.push_back(word);
    } else if (word.starts_with("-")) {
      return usage("unknown option " + word);
    } else if (out.command.empty()) {
      out.command = word;
    } else {
      return usage("unexpected argument " + word);
    }
  }
  if (out.command.empty()) return usage("missing command: summary, export or rebuild");
  // Has to come before the loop below, since allowed() would take an unknown command for rebuild.
  if (out.command != "summary" && out.command != "export" && out.command != "rebuild") {
    return usage("unknown command " + out.command);
  }
  // Checked after all words are read because an option may stand before its command, as in "--json
  // summary".
  for (const std::string& word : out.given) {
    if (!allowed(out.command, word)) return usage(out.command + " takes no " + word);
  }
  if (out.command != "summary" && !out.options.out) return usage(out.command + " needs --out");
  return std::nullopt;
}

// The mask must be set before a command creates anything. With it, a file requested with mode 0666
// comes out as 0600 and a folder requested with 0777 as 0700.
int run(Parsed& parsed) {
  // What these commands write is health data: for the owner's eyes only.
  ::umask(077);
  // An empty path means the default folder, whether --data was left out or given an empty value.
  // It is settled before the commands run because they use options.data as it stands, for instance
  // to keep the output folder out of the data folder.
  if (parsed.options.data.empty()) parsed.options.data = dovra::root();
  if (parsed.command == "summary") return dovra::data::summary(parsed.options);
  if (parsed.command == "export") return dovra::data::exportSamples(parsed.options);
  return dovra::data::rebuild(parsed.options);
}

}  // namespace

int main(int argc, char** argv) {
  Parsed parsed;
  if (auto status = parse(std::vector<std::string>(argv + 1, argv + argc), parsed)) return *status;
  // Besides Failure this catches other standard exceptions, such as those the filesystem calls
  // throw, so they too end as one line and status 1.
  try {
    return run(parsed);
  } catch (const std::exception& error) {
    std::cerr << "dovra-data: " << error.what() << "\n";
    return kFailed;
  }
}
