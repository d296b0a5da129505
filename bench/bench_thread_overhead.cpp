// Whether threads ever make a fit slower: whole ZORVEL steps of a normal model with a random intercept
// and slope (TYPE=UN, the sleep-deprivation model) and of a binomial model with a random intercept,
// from 18 subjects of 10 rows up to 4,000 subjects, each with NTHREADS=1 and NTHREADS=T run in
// turn, on an otherwise quiet machine and again beside 2 x (the cores this process may use) busy
// processes that it starts itself. Prints each time with NTHREADS=1 and the ratio T over 1, each the
// least of the repetitions (other users of a shared machine only ever add to a time); the aim is a
// ratio of at most 1.2 everywhere.
// Run pinned, e.g.: taskset -c 2-7 build/bench/zyl_bench_thread_overhead [reps]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "machine_load.h"
#include "platform/host_state.h"
#include "tests/shell/step_harness.h"

namespace {

struct Model {
  const char* name;
  const char* file;
  std::vector<std::string> statements;
  int64_t row_budget;  // rows x iterations of one step
};

void write_normal(const zyl::test::WorkFolder& work, const std::string& file, int subjects) {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> z(0.0, 1.0);
  std::string text = "subj,days,y\n";
  for (int s = 0; s < subjects; ++s) {
    const double a = 25.0 * z(gen), b = 6.0 * z(gen);
    for (int d = 0; d < 10; ++d) {
      const double y = 250.0 + a + (10.0 + b) * d + 25.0 * z(gen);
      text += std::to_string(s + 1) + "," + std::to_string(d) + "," + std::to_string(y) + "\n";
    }
  }
  work.write(file, text);
}

void write_binomial(const zyl::test::WorkFolder& work, const std::string& file, int subjects) {
  std::mt19937_64 gen(13);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string text = "herd,period,size,inc\n";
  for (int s = 0; s < subjects; ++s) {
    const double a = 0.6 * z(gen);
    for (int p = 1; p <= 4; ++p) {
      const int size = 5 + static_cast<int>(20 * u(gen));
      const double prob = 1.0 / (1.0 + std::exp(-(-1.4 - 0.4 * (p - 1) + a)));
      int inc = 0;
      for (int k = 0; k < size; ++k) inc += u(gen) < prob;
      text += std::to_string(s + 1) + "," + std::to_string(p) + "," + std::to_string(size) + "," +
              std::to_string(inc) + "\n";
    }
  }
  work.write(file, text);
}

double run_step(const Model& m, int rows, int threads) {
  const int64_t nmc = std::max<int64_t>(100, m.row_budget / rows);
  std::vector<std::string> s = m.statements;
  s[0] += " nbi=" + std::to_string(nmc / 10) + " nmc=" + std::to_string(nmc) + " nthreads=" +
          std::to_string(threads);
  zyl::host::state().log.clear();
  // The listing is not what is measured here.
  std::fflush(stdout);
  const int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const auto t0 = std::chrono::steady_clock::now();
  const zyl::host::StepResult r = zyl::test::run_zorvel(s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  if (r.code != 0) std::fprintf(stderr, "%s with %d rows ended with %d\n", m.name, rows, r.code);
  return seconds;
}

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Busy processes on the same cores, each spinning until killed.
std::vector<pid_t> start_busy(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop_busy(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  zyl::test::linked_zorvproc();
  zyl::host::state().log.set_echo(false);
  zyl::test::WorkFolder work;
  const std::vector<int> subjects = {18, 100, 1000, 4000};
  const std::vector<Model> models = {
      {"normal, random intercept and slope (UN)", "nrm",
       {"proc zorvel data=DATA seed=1", "class subj", "model y = days",
        "random intercept days / subject=subj type=un"},
       2000000},
      {"binomial, random intercept", "bin",
       {"proc zorvel data=DATA seed=1", "class herd period", "model inc/size = period / dist=binomial",
        "random intercept / subject=herd"},
       400000},
  };
  for (int s : subjects) {
    write_normal(work, "nrm" + std::to_string(s) + ".csv", s);
    write_binomial(work, "bin" + std::to_string(s) + ".csv", s);
  }
  const int cores = zyl_bench::allowed_cores();
  const std::vector<int> team = {2, 4};
  std::printf("cores this process may use: %d; least of %d repetitions\n", cores, reps);
  for (int busy : {0, 2 * cores}) {
    const std::vector<pid_t> pids = start_busy(busy);
    std::printf("\n%s (load average %s)\n", busy ? "beside busy processes" : "no busy processes started",
                zyl_bench::load_average().c_str());
    if (busy) std::printf("busy processes: %d\n", busy);
    for (const Model& m : models) {
      std::printf("%s\n", m.name);
      for (int s : subjects) {
        Model step = m;
        const std::string data = std::string(m.file) + std::to_string(s);
        step.statements[0].replace(step.statements[0].find("DATA"), 4, data);
        const int rows = s * (m.file[0] == 'n' ? 10 : 4);
        std::vector<double> one;
        std::vector<std::vector<double>> more(team.size());
        for (int r = 0; r < reps; ++r) {
          for (size_t k = 0; k < team.size(); ++k) {
            one.push_back(run_step(step, rows, 1));
            more[k].push_back(run_step(step, rows, team[k]));
          }
        }
        std::printf("  %6d rows, %5lld iterations: NTHREADS=1 %.3f s", rows,
                    static_cast<long long>(std::max<int64_t>(100, m.row_budget / rows)), least(one));
        for (size_t k = 0; k < team.size(); ++k)
          std::printf(", NTHREADS=%d/1 %.2f", team[k], least(more[k]) / least(one));
        std::printf("\n");
      }
    }
    stop_busy(pids);
  }
  std::printf("\nload average at the end: %s\n", zyl_bench::load_average().c_str());
  return 0;
}
