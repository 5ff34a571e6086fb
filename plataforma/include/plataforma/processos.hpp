// The process list: which processes exist and which executable each one runs.
//
// The installer refuses to replace or remove an application bundle while one of
// its executables runs; these two calls are all it asks of the system for that.
// Both only read, keep no state and are safe to call from any thread. Neither
// prints; a failure is a return value below 1 with `errno` set.
#pragma once

#include <cstdint>

namespace plataforma {

// With `ids` null: the number of processes now running (`tamanho_em_bytes` is
// ignored). Otherwise: fills `ids` with up to `tamanho_em_bytes / 4` process ids
// and returns how many it wrote. Processes may start or end between two calls, so
// the two counts need not agree. -1 when the list cannot be read.
[[nodiscard]] int proc_listallpids(std::int32_t* ids, int tamanho_em_bytes);

// Writes the path of the executable that process `id` runs into `caminho`
// (`tamanho` bytes; a zero byte follows the path when there is room) and returns
// the path's length in bytes. 0 when the process is gone, its executable cannot be
// read (another user's process) or the path does not fit.
[[nodiscard]] int proc_pidpath(int id, char* caminho, std::uint32_t tamanho);

}  // namespace plataforma
