#include "reading/data_view.h"

#include "reading/day_cache.h"

namespace dovra {

DataView::DataView(const std::filesystem::path& dataFolder,
                   const std::filesystem::path& cacheFolder, int scanRows)
    : reader_(dataFolder) {
  try {
    cache_ = std::make_unique<DayCache>(cacheFolder, reader_, ::geteuid(), scanRows);
  } catch (const CacheRefused& refused) {
    // Without a cache the history still reads, more slowly, and series wait.
    problem_ = refused.problem();
  }
}

DataView::~DataView() = default;

bool DataView::refresh(const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  if (!cache_) return false;
  try {
    return cache_->refresh(progress);
  } catch (const CacheRefused& refused) {
    // A cache that had to be made anew and could not be: go on without.
    cache_.reset();
    problem_ = refused.problem();
    return false;
  }
}

const std::optional<CacheProblem>& DataView::cacheProblem() const { return problem_; }

bool DataView::cacheReady() const { return cache_ && cache_->ready(); }

std::optional<std::int64_t> DataView::cacheBehind() {
  if (!cache_) return std::nullopt;
  return cache_->batchesBehind();
}

std::vector<TypeInfo> DataView::types(const PhoneChoice& phone) {
  return cache_ ? cache_->types(phone) : std::vector<TypeInfo>{};
}

Series DataView::series(const std::string& type, Millis from, Millis to, const PhoneChoice& phone) {
  if (!cache_) return emptySeries(type);
  return cache_->series(type, from, to, phone);
}

std::vector<PhoneSummary> DataView::phones() {
  return cache_ ? cache_->phones() : reader_.phones();
}

std::vector<BatchRow> DataView::batches(const std::optional<BatchCursor>& after, int limit,
                                        const PhoneChoice& phone) {
  if (!cache_) return reader_.newestBatches(after, limit, phone);
  // In the cache's order; a batch gone from the database meanwhile is left out.
  return reader_.batchesAt(cache_->batchPage(after, limit, phone));
}

}  // namespace dovra
