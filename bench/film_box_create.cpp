// FilmBox::Create on a film box N-CREATE data set padded with `n` private
// elements, against the same number of ordinary ones: the private ones are
// removed, so the ratio of the two is what their removal costs.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "dicom/DcmObj.h"
#include "imaging/FilmBox.h"

namespace {

void Build(lumaxo::DcmObj* set, int n, uint16_t group) {
  set->AddString(0x2010, 0x0010, "STANDARD\\1,1");
  for (int i = 0; i < n; ++i) set->AddTag(lumaxo::DcmTag(group, 0x1000, "US", uint16_t{1}));
}

void Create(benchmark::State& state, uint16_t group) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    lumaxo::DcmObj set;
    Build(&set, n, group);
    lumaxo::FilmBox box;
    state.ResumeTiming();
    benchmark::DoNotOptimize(box.Create(set, "999.1.1", "1.2.3"));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PrivateElements(benchmark::State& state) { Create(state, 0x0009); }
void BM_OrdinaryElements(benchmark::State& state) { Create(state, 0x0008); }

BENCHMARK(BM_PrivateElements)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryElements)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
