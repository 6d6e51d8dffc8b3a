/*
 * Wraps a one-thread OffLoopWorker whose jobs are host names, and turns each Done it hands back
 * into a Result under the same id.
 */
#include "net/resolver.h"

#include <utility>

namespace corvanel {

Resolver::Resolver(Lookup lookup)
    : worker_([lookup = std::move(lookup)](std::string& host) { return lookup(host); }) {}

std::uint64_t Resolver::submit(std::string host) { return worker_.submit(std::move(host)); }

std::vector<Resolver::Result> Resolver::collect() {
  std::vector<Result> results;
  for (auto& done : worker_.collect()) results.push_back({done.id, std::move(done.result)});
  return results;
}

void Resolver::deliverOn(EventLoop& loop, Handler handler) {
  worker_.deliverOn(loop, [handler = std::move(handler)](auto& done) {
    // done is not used again after this call, so its result can be moved out.
    handler(Result{done.id, std::move(done.result)});
  });
}

}  // namespace corvanel
