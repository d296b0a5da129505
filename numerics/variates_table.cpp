// The fills and the table of forty operations that every stream carries.
#include "numerics/variates.h"
#include "rng/rng_stream.h"

namespace zyl {

namespace {

// Every element is the scalar draw itself, so a fill and the same number of scalar calls leave the
// stream, its caches and the values in the same state.
template <auto Draw, class... Args>
int32_t fill(RngStream* s, Args... args) {
  // A refused fill makes no draw, so the stream does not advance. The parameters are not checked
  // here: a bad one goes to every draw, and the fill still returns 0 with whatever the draws
  // answered in the buffer.
  if (!s || !s->fill_output || s->fill_count < 1) return 1;
  // The loop leaves fill_output where it is, so a second fill overwrites the first unless the
  // caller moves it.
  double* out = s->fill_output;
  const int64_t count = s->fill_count;
  for (int64_t i = 0; i < count; ++i) out[i] = Draw(s, args...);
  return 0;
}

}  // namespace

int32_t rv_bernoulli_fill(RngStream* s, double p) { return fill<rv_bernoulli>(s, p); }
int32_t rv_beta_fill(RngStream* s, double a, double b) { return fill<rv_beta>(s, a, b); }
int32_t rv_binomial_fill(RngStream* s, int32_t n, double p) { return fill<rv_binomial>(s, n, p); }
int32_t rv_cauchy_fill(RngStream* s) { return fill<rv_cauchy>(s); }
int32_t rv_chisquare_fill(RngStream* s, double df) { return fill<rv_chisquare>(s, df); }
int32_t rv_erlang_fill(RngStream* s, int32_t k) { return fill<rv_erlang>(s, k); }
int32_t rv_exponential_fill(RngStream* s) { return fill<rv_exponential>(s); }
int32_t rv_f_fill(RngStream* s, double df1, double df2) { return fill<rv_f>(s, df1, df2); }
int32_t rv_gamma_fill(RngStream* s, double shape) { return fill<rv_gamma>(s, shape); }
int32_t rv_geometric_fill(RngStream* s, double p) { return fill<rv_geometric>(s, p); }
int32_t rv_hypergeometric_fill(RngStream* s, int32_t N, int32_t R, int32_t n) {
  return fill<rv_hypergeometric>(s, N, R, n);
}
int32_t rv_lognormal_fill(RngStream* s) { return fill<rv_lognormal>(s); }
// p comes first here but last in rv_binomial_fill, and swapped arguments would still compile.
int32_t rv_negbinomial_fill(RngStream* s, double p, double k) { return fill<rv_negbinomial>(s, p, k); }
int32_t rv_normal_fill(RngStream* s) { return fill<rv_normal>(s); }
int32_t rv_poisson_fill(RngStream* s, double mean) { return fill<rv_poisson>(s, mean); }
// The same pointer goes to every draw, so the probabilities must stay valid and unchanged until
// the fill ends; fill_output must not overlap them.
int32_t rv_table_fill(RngStream* s, int32_t n, const double* probabilities) {
  return fill<rv_table>(s, n, probabilities);
}
int32_t rv_t_fill(RngStream* s, double df) { return fill<rv_t>(s, df); }
int32_t rv_triangular_fill(RngStream* s, double mode) { return fill<rv_triangular>(s, mode); }
int32_t rv_uniform_fill(RngStream* s) { return fill<rv_uniform>(s); }
int32_t rv_weibull_fill(RngStream* s, double a, double b) { return fill<rv_weibull>(s, a, b); }

// The entries are matched by position: twenty scalar draws, then their fills in the same order, so
// rv_gamma at index 8 pairs with rv_gamma_fill at index 28. Two fills with the same signature,
// such as those of chisquare and gamma, could trade places without a compile error.
const RandomVariateTable kRandomVariateTable = {
    rv_bernoulli,      rv_beta,          rv_binomial,           rv_cauchy,           rv_chisquare,
    rv_erlang,         rv_exponential,   rv_f,                  rv_gamma,            rv_geometric,
    rv_hypergeometric, rv_lognormal,     rv_negbinomial,        rv_normal,           rv_poisson,
    rv_table,          rv_t,             rv_triangular,         rv_uniform,          rv_weibull,
    rv_bernoulli_fill, rv_beta_fill,     rv_binomial_fill,      rv_cauchy_fill,      rv_chisquare_fill,
    rv_erlang_fill,    rv_exponential_fill, rv_f_fill,          rv_gamma_fill,       rv_geometric_fill,
    rv_hypergeometric_fill, rv_lognormal_fill, rv_negbinomial_fill, rv_normal_fill,  rv_poisson_fill,
    rv_table_fill,     rv_t_fill,        rv_triangular_fill,    rv_uniform_fill,     rv_weibull_fill,
};

int32_t rv_stream_setup(RngStream* s) {
  if (!s) return 1;
  // This points into the stream itself, so a plain copy of the struct would still refer to the
  // original's descriptor.
  s->method = &s->descriptor;
  s->state = s->generator_state;
  s->state_copies[0] = s->state_copies[1] = s->state;
  (void)rng_stream_init(s);  // its outcome is the stream's initialised flag, read below
  // The table is copied in even when initialisation failed, so callers must go by the returned
  // status.
  s->variates = kRandomVariateTable;
  return s->initialised ? 0 : 1;
}

}  // namespace zyl
