// Fetching the agents' configurations from a host where one agent file is
// 17 MiB, one MiB over the 16 MiB a file may have, against the test sshd's
// sftp-server: the fetch is refused, and these counters say what it cost
// the process's heap on the way (every thread, every malloc):
//
//   peak_mib       the most the heap held above what it held before the fetch;
//   allocated_mib  everything allocated during the fetch, freed or not;
//   retained_mib   what the heap still held above the start once it failed.
//
// Goal: peak within twice the cap (32 MiB). Needs root (the sshd's throwaway
// user).
//
//   build/bench/bench/bench_capped_read
#include "core/services/project_transfer_service.h"
#include "core/services/ssh_service.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"

#include "bench_sshd.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <malloc.h>
#include <memory>
#include <unistd.h>

// The heap, counted: every allocation function of the C library is wrapped,
// so what Qt, libssh and the standard library allocate is all seen.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace heap {
std::atomic<long long> current{0};
std::atomic<long long> peak{0};
std::atomic<long long> total{0};

inline void added(void *pointer) {
    if (!pointer) {
        return;
    }
    const long long size = (long long)malloc_usable_size(pointer);
    total += size;
    const long long now = current += size;
    long long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}
inline void removed(void *pointer) {
    if (pointer) {
        current -= (long long)malloc_usable_size(pointer);
    }
}
} // namespace heap

extern "C" {
void *malloc(size_t size) {
    void *p = __libc_malloc(size);
    heap::added(p);
    return p;
}
void *calloc(size_t count, size_t size) {
    void *p = __libc_calloc(count, size);
    heap::added(p);
    return p;
}
void *realloc(void *pointer, size_t size) {
    const long long before = pointer ? (long long)malloc_usable_size(pointer) : 0;
    void *p = __libc_realloc(pointer, size);
    if (p || size == 0) {
        heap::current -= before;
        heap::added(p);
    }
    return p;
}
void free(void *pointer) {
    heap::removed(pointer);
    __libc_free(pointer);
}
void *memalign(size_t alignment, size_t size) {
    void *p = __libc_memalign(alignment, size);
    heap::added(p);
    return p;
}
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment, size);
    if (!p) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

void BM_CappedAgentFile(benchmark::State &state) {
    SshdFixture sshd;
    const Agent server = bench::sshdAgent(sshd, 1, QStringLiteral("Server"));
    QList<Agent> agents;
    for (int i = 0; i < 3; ++i) {
        Agent a;
        a.name = QStringLiteral("agent %1").arg(i);
        a.agentType = QStringLiteral("claude-code");
        a.host = QStringLiteral("host-%1.example").arg(i);
        a.username = QStringLiteral("dev");
        a.createdAt = Timestamp::now();
        agents.append(a);
    }
    await(ProjectTransferService().exportAgents(server, agents));
    // One file of 17 MiB: a JSON object whose string runs past the cap.
    const QString big = sshd.user().home + QStringLiteral("/.quorvane/agents/big.json");
    {
        QFile file(big);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the large agent file");
            return;
        }
        QByteArray body("{\"name\": \"big\", \"notes\": \"");
        body += QByteArray(17 * 1024 * 1024 - body.size() - 2, 'x');
        body += "\"}";
        file.write(body);
        file.close();
        if (::chown(QFile::encodeName(big).constData(), sshd.user().uid, gid_t(-1)) != 0) {
            state.SkipWithError("cannot hand the large agent file to the sshd's user");
            return;
        }
    }

    double peak = 0;
    double allocated = 0;
    double retained = 0;
    for (auto _ : state) {
        const long long start = heap::current.load();
        heap::peak = start;
        const long long totalBefore = heap::total.load();
        bool refused = false;
        try {
            ProjectTransferService service;
            await(service.fetchRemoteAgents(server));
        } catch (const std::exception &error) {
            refused = errorText(error).contains(SshService::fileTooLargeText(ProjectTransferService::fileLimit));
        }
        if (!refused) {
            state.SkipWithError("the 17 MiB file was not refused at the cap");
            return;
        }
        peak = double(heap::peak.load() - start) / kMiB;
        allocated = double(heap::total.load() - totalBefore) / kMiB;
        retained = double(heap::current.load() - start) / kMiB;
    }
    state.counters["peak_mib"] = peak;
    state.counters["allocated_mib"] = allocated;
    state.counters["retained_mib"] = retained;
    state.counters["cap_mib"] = double(ProjectTransferService::fileLimit) / kMiB;
}

} // namespace

BENCHMARK(BM_CappedAgentFile)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) { return bench::runInOwnHome(argc, argv); }
