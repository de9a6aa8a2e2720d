/*
 * Runs the export command: it opens the database through CsvExport, checks the requested type and
 * phone, prepares the output folder, writes the files behind a progress bar and prints the row
 * counts. Database errors become Failures worded for opening or for reading, depending on the
 * stage they come from.
 */
#include <iostream>
#include <optional>

#include "paths/layout.h"
#include "reading/csv_export.h"
#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

std::string counted(std::uint64_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

int exportFrom(CsvExport& exporter, const Options& options) {
  const std::filesystem::path& out = options.out.value();
  // Both name checks come before prepareOutput, so a mistyped type or phone leaves no new folder
  // behind.
  if (options.type && exporter.types().empty()) {
    throw Failure("no sample has the type \"" + oneLine(*options.type) +
                  "\" (dovra-data summary lists the types)");
  }
  if (!exporter.deviceKnown()) {
    throw Failure("no batch came from the phone \"" + oneLine(*options.device) +
                  "\" (dovra-data summary lists the phones)");
  }
  prepareOutput(out, options.data);
  CsvExportResult result;
  {
    // The inner block ends the bar's life, and so wipes it, before the results are printed.
    Progress progress("exporting", exporter.total());
    std::uint64_t shown = 0;
    result = exporter.write(out, [&](std::uint64_t done, std::uint64_t) {
      // The exporter reports running totals while advance() wants increments: totals of 100 and
      // then 250 become steps of 100 and 150.
      progress.advance(done - shown);
      shown = done;
    });
  }
  for (const CsvFileWritten& file : result.files) {
    std::cout << file.name << "  " << counted(file.samples, "row") << "\n";
  }
  std::cout << "exported " << counted(result.samples, "sample") << " into "
            << counted(result.files.size(), "file") << " in " << out.string() << "\n";
  return 0;
}

}  // namespace

int exportSamples(const Options& options) {
  requireDatabase(options.data);
  // The constructor opens the database and counts what to export: a failure
  // there is told as one to open it.
  std::optional<CsvExport> exporter;
  try {
    exporter.emplace(options.data,
                     CsvExportOptions{options.type, options.since, options.until, options.device});
  } catch (const DovraError& error) {
    throw openFailure(error, layout::database(options.data));
  }
  try {
    // A Failure from the checks inside is not a DovraError and passes through unchanged.
    return exportFrom(*exporter, options);
  } catch (const DovraError& error) {
    throw readFailure(error, exporter->database());
  }
}

}  // namespace dovra::data
