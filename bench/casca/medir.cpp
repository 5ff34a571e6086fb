// Benchmark of the shell: time from process start to the first paint of the
// page's title bar, and memory of the process with its web processes once idle,
// for the application and for a minimal WebKitGTK program on the same page, in
// the same run, alternating.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
//     casca_medir <tornavex-hub> <casca_minimo> <file URL of app/ui/index.html> [runs]
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Relogio = std::chrono::steady_clock;

// Windows come and go while the tree is walked; a request on a gone one is not fatal.
int ignorar(Display*, XErrorEvent*) { return 0; }

std::optional<Window> procurar(Display* d, Window w, const char* titulo) {
  char* nome = nullptr;
  if (XFetchName(d, w, &nome) && nome != nullptr) {
    bool igual = std::string(nome) == titulo;
    XFree(nome);
    XWindowAttributes a;
    if (igual && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window raiz, pai, *filhos = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &raiz, &pai, &filhos, &n)) return std::nullopt;
  std::optional<Window> r;
  for (unsigned i = 0; i < n && !r; ++i) r = procurar(d, filhos[i], titulo);
  if (filhos) XFree(filhos);
  return r;
}

// The title bar is painted when its left part holds both dark pixels (the bar)
// and light ones (the name): neither a blank white view nor the bare background.
bool barra_pintada(Display* d, Window w) {
  XImage* img = XGetImage(d, w, 0, 0, 200, 36, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  int claros = 0, escuros = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 200; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      auto soma = static_cast<unsigned>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
      if (soma > 360) ++claros;
      if (soma < 120) ++escuros;
    }
  }
  XDestroyImage(img);
  return claros > 20 && escuros > 200 && claros < 200 * 36 - 200;
}

std::vector<pid_t> arvore(pid_t raiz) {
  std::vector<pid_t> r{raiz};
  for (std::size_t i = 0; i < r.size(); ++i) {
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
      std::string linha;
      std::getline(f, linha);
      auto fecha = linha.rfind(')');
      if (fecha == std::string::npos) continue;
      std::istringstream campos(linha.substr(fecha + 2));
      char estado;
      pid_t pai;
      campos >> estado >> pai;
      if (pai == r[i]) r.push_back(pid);
    }
    closedir(proc);
  }
  return r;
}

// Resident and proportional memory of a process and its descendants, in KiB.
std::pair<long, long> memoria(pid_t raiz) {
  long rss = 0, pss = 0;
  for (pid_t p : arvore(raiz)) {
    std::ifstream f("/proc/" + std::to_string(p) + "/smaps_rollup");
    std::string chave;
    long valor;
    std::string unidade;
    std::getline(f, chave);  // the mapping line of the rollup
    while (f >> chave >> valor >> unidade) {
      if (chave == "Rss:") rss += valor;
      if (chave == "Pss:") pss += valor;
    }
  }
  return {rss, pss};
}

struct Medida {
  double ms;
  long rss, pss;
};

std::optional<Medida> medir(Display* d, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto inicio = Relogio::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  std::optional<Window> w;
  std::optional<Medida> m;
  auto limite = inicio + std::chrono::seconds(60);
  while (Relogio::now() < limite) {
    if (!w) w = procurar(d, DefaultRootWindow(d), "Tornavex Hub");
    if (w && barra_pintada(d, *w)) {
      m = Medida{std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count(), 0, 0};
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (m) {
    std::this_thread::sleep_for(std::chrono::seconds(5));  // idle
    auto [rss, pss] = memoria(pid);
    m->rss = rss;
    m->pss = pss;
  }
  if (w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = *w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, *w, False, NoEventMask, &e);
    XFlush(d);
  }
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return m;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <tornavex-hub> <casca_minimo> <file URL> [runs]\n", argv[0]);
    return 2;
  }
  int rodadas = argc > 4 ? std::atoi(argv[4]) : 5;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  XSetErrorHandler(ignorar);
  std::vector<double> t_app, t_min, m_app, m_min, p_app, p_min;
  // A first run of each warms the disk cache; it is not counted.
  medir(d, {argv[1]});
  medir(d, {argv[2], argv[3]});
  for (int i = 0; i < rodadas; ++i) {
    if (auto m = medir(d, {argv[1]})) {
      t_app.push_back(m->ms);
      m_app.push_back(static_cast<double>(m->rss) / 1024);
      p_app.push_back(static_cast<double>(m->pss) / 1024);
    }
    if (auto m = medir(d, {argv[2], argv[3]})) {
      t_min.push_back(m->ms);
      m_min.push_back(static_cast<double>(m->rss) / 1024);
      p_min.push_back(static_cast<double>(m->pss) / 1024);
    }
  }
  std::printf("runs: %zu application, %zu minimal (medians)\n", t_app.size(), t_min.size());
  std::printf("%-26s %10s %10s %8s\n", "", "application", "minimal", "ratio");
  std::printf("%-26s %10.0f %10.0f %8.2f\n", "start to first paint (ms)", mediana(t_app),
              mediana(t_min), mediana(t_app) / mediana(t_min));
  std::printf("%-26s %10.1f %10.1f %+8.1f\n", "idle RSS, all processes (MiB)", mediana(m_app),
              mediana(m_min), mediana(m_app) - mediana(m_min));
  std::printf("%-26s %10.1f %10.1f %+8.1f\n", "idle PSS, all processes (MiB)", mediana(p_app),
              mediana(p_min), mediana(p_app) - mediana(p_min));
  XCloseDisplay(d);
  return 0;
}
