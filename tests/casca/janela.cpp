// The shell in a real window under a virtual X server: the window's geometry and
// hints, the content policy, the page channel's refusals and texts, concurrent
// calls, events, and the process ending with 0 when the window closes.
//
// Runs under xvfb-run (see CMakeLists.txt); every wait is for a condition, with
// a generous limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// After gtest: the X headers define macros (None, Bool) that its headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using nlohmann::json;
using Relogio = std::chrono::steady_clock;

// A child process whose standard output is read line by line.
struct Processo {
  pid_t pid = -1;
  int saida = -1;
  std::string pendente;
  std::vector<std::string> linhas;

  explicit Processo(const std::string& programa, std::vector<std::string> ambiente_extra = {}) {
    int canos[2];
    EXPECT_EQ(pipe(canos), 0);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canos[1], 1);
    posix_spawn_file_actions_addclose(&acoes, canos[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (auto& e : ambiente_extra) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string p = programa;
    char* argv[] = {p.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, p.c_str(), &acoes, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&acoes);
    close(canos[1]);
    saida = canos[0];
    fcntl(saida, F_SETFL, O_NONBLOCK);
  }

  ~Processo() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (saida >= 0) close(saida);
  }

  // Reads until a line starts with `prefixo`, or the time runs out.
  std::optional<std::string> linha_com(const std::string& prefixo, std::chrono::seconds limite) {
    return linha_que([&](const std::string& l) { return l.rfind(prefixo, 0) == 0; }, limite);
  }

  // Reads until a line satisfies `aceita`, or the time runs out.
  template <class F>
  std::optional<std::string> linha_que(F aceita, std::chrono::seconds limite) {
    auto fim = Relogio::now() + limite;
    for (;;) {
      for (auto& l : linhas) {
        if (aceita(l)) return l;
      }
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
      if (resta.count() <= 0) return std::nullopt;
      pollfd p{saida, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = read(saida, buf, sizeof buf);
      if (n <= 0) {
        if (n == 0) return std::nullopt;
        continue;
      }
      pendente.append(buf, static_cast<std::size_t>(n));
      for (auto q = pendente.find('\n'); q != std::string::npos; q = pendente.find('\n')) {
        linhas.push_back(pendente.substr(0, q));
        pendente.erase(0, q + 1);
      }
    }
  }

  // The exit code, once the process has ended within the limit.
  std::optional<int> fim(std::chrono::seconds limite) {
    auto ate = Relogio::now() + limite;
    while (Relogio::now() < ate) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
};

std::string rodar(const std::string& comando) {
  std::string saida;
  FILE* f = popen(comando.c_str(), "r");
  if (f == nullptr) return saida;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) saida.append(buf, n);
  pclose(f);
  return saida;
}

// The window's id once it is mapped (xwininfo finds it by title).
std::optional<unsigned long> esperar_janela(std::chrono::seconds limite) {
  auto fim = Relogio::now() + limite;
  while (Relogio::now() < fim) {
    std::string s = rodar("xwininfo -name 'Tornavex Hub' 2>/dev/null");
    auto p = s.find("Window id: ");
    if (p != std::string::npos && s.find("Map State: IsViewable") != std::string::npos) {
      return std::stoul(s.substr(p + 11), nullptr, 16);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

long numero_apos(const std::string& texto, const std::string& rotulo) {
  auto p = texto.find(rotulo);
  if (p == std::string::npos) return -1;
  return std::stol(texto.substr(p + rotulo.size()));
}

// Asks the window to close as a window manager does.
void pedir_fechamento(unsigned long id) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, id, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

void conferir_janela(unsigned long id) {
  std::string info = rodar("xwininfo -id " + std::to_string(id));
  EXPECT_EQ(numero_apos(info, "Width: "), 1440) << info;
  EXPECT_EQ(numero_apos(info, "Height: "), 900) << info;
  // Centred on the 1920 x 1080 screen that the test's X server has.
  EXPECT_EQ(numero_apos(info, "Absolute upper-left X: "), (1920 - 1440) / 2) << info;
  EXPECT_EQ(numero_apos(info, "Absolute upper-left Y: "), (1080 - 900) / 2) << info;

  std::string props = rodar("xprop -id " + std::to_string(id));
  EXPECT_NE(props.find("program specified minimum size: 1100 by 720"), std::string::npos) << props;
  EXPECT_EQ(props.find("program specified maximum size"), std::string::npos) << props;
  // Motif hints: flags with "decorations" set, and no decoration.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << props;
  EXPECT_NE(props.find("WM_NAME(UTF8_STRING) = \"Tornavex Hub\""), std::string::npos) << props;
  EXPECT_NE(props.find("WM_WINDOW_ROLE(STRING) = \"main\""), std::string::npos) << props;
}

TEST(Casca, PaginaDeTesteNaJanelaReal) {
  Processo p(CASCA_HOSPEDE);
  auto linha = p.linha_com("RESULTADOS ", std::chrono::seconds(90));
  ASSERT_TRUE(linha.has_value()) << "the page never reported";
  json r = json::parse(linha->substr(11));
  ASSERT_FALSE(r.contains("erro")) << r["erro"];

  EXPECT_TRUE(r["hubAntesDaPagina"].get<bool>());

  // The policy: no inline script, no inline style of either kind, own sheet applies.
  EXPECT_FALSE(r["scriptInline"].get<bool>());
  EXPECT_NE(r["larguraAtributo"], "123px");
  EXPECT_NE(r["larguraElemento"], "77px");
  EXPECT_EQ(r["larguraPropria"], "55px");

  struct Imagem {
    const char* chave;
    const char* esperado;
  };
  for (auto [chave, esperado] :
       {Imagem{"imagemHttps", "bloqueada"}, Imagem{"imagemData", "carregou"},
        Imagem{"imagemEsquema", "carregou"}, Imagem{"imagemEsquemaDesconhecida", "bloqueada"},
        Imagem{"imagemPropria", "carregou"}}) {
    EXPECT_EQ(r[chave], esperado) << chave;
  }
  EXPECT_EQ(r["enderecoDoEsquema"], "imagem://localhost/0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(r["fetchHttps"]["ok"].get<bool>());
  EXPECT_FALSE(r["fetchLocal"]["ok"].get<bool>());
  // Each block above was the policy's doing, not the network's.
  int img = 0, conexoes = 0;
  for (const auto& v : r["violacoes"]) {
    if (v["diretiva"] == "img-src" &&
        v["uri"].get<std::string>().starts_with("https://example.com"))
      ++img;
    if (v["diretiva"] == "connect-src") ++conexoes;
  }
  EXPECT_EQ(img, 1) << r["violacoes"];
  EXPECT_EQ(conexoes, 2) << r["violacoes"];

  struct Recusa {
    const char* chave;
    std::string texto;
  };
  const std::vector<Recusa> recusas = {
      {"acl", "Command casca:abridor/abrir not allowed by ACL"},
      {"aclJanela", "Command casca:janela/definir_tamanho not allowed by ACL"},
      {"naoEncontrado", "Command inexistente not found"},
      {"naoEncontradoMaiuscula", "Command Abrir_link not found"},
      {"abrirLinkHttp", "link inválido"},
      {"abrirLinkSemUrl",
       "invalid args `url` for command `abrir_link`: command abrir_link missing required key url"},
      {"abrirLinkBytes",
       "invalid args `url` for command `abrir_link`: command abrir_link expected a value for key "
       "url but the IPC call used a bytes payload"},
      // The process goes on after it: the checks below still run.
      {"lancou", "task failed: o manipulador lançou"},
  };
  for (const auto& c : recusas) {
    EXPECT_FALSE(r[c.chave]["ok"].get<bool>()) << c.chave;
    EXPECT_EQ(r[c.chave]["e"], c.texto) << c.chave;
  }
  // Without the run's key nothing is dispatched.
  EXPECT_FALSE(r["semChave"]["ok"].get<bool>());
  EXPECT_FALSE(r["chaveErrada"]["ok"].get<bool>());
  for (const auto& l : p.linhas) EXPECT_EQ(l.find("intruso"), std::string::npos) << l;

  EXPECT_EQ(r["versao"]["v"], "0.4.2");
  EXPECT_TRUE(r["abrirLink"]["ok"].get<bool>());
  EXPECT_TRUE(r["abrirLink"]["v"].is_null());
  EXPECT_TRUE(p.linha_com("ABRIR https://tornavex.com/ajuda", std::chrono::seconds(1)).has_value());
  int aberturas = 0;
  for (const auto& l : p.linhas) aberturas += l.rfind("ABRIR ", 0) == 0;
  EXPECT_EQ(aberturas, 1);

  EXPECT_EQ(r["par"], json::parse(R"({"ok":true,"v":[true,true]})"));
  EXPECT_EQ(r["eventos"], json::parse(R"([{"feitos":1}])"));

  auto id = esperar_janela(std::chrono::seconds(30));
  ASSERT_TRUE(id.has_value());
  conferir_janela(*id);

  // Pressing the title bar and moving the pointer moves the window; pressing a
  // button inside the bar does not.
  struct Arrasto {
    const char* alvo;
    int x, y;  // where the press lands, inside the window
    int dx, dy;
  };
  int x0 = (1920 - 1440) / 2, y0 = (1080 - 900) / 2;
  for (auto [alvo, x, y, dx, dy] :
       {Arrasto{"botao", 1440 - 25, 20, 0, 0}, Arrasto{"barra", 300, 20, 150, 100}}) {
    std::size_t antes = p.linhas.size();
    rodar("xdotool mousemove " + std::to_string(x0 + x) + " " + std::to_string(y0 + y) +
          " mousedown 1");
    std::string marca = std::string("MARCA {\"alvo\":\"") + alvo + "\"}";
    ASSERT_TRUE(p.linha_com(marca, std::chrono::seconds(20)).has_value()) << alvo;
    ASSERT_GT(p.linhas.size(), antes);
    for (int passo = 1; passo <= 5; ++passo) {
      rodar("xdotool mousemove " + std::to_string(x0 + x + 30 * passo) + " " +
            std::to_string(y0 + y + 20 * passo));
    }
    rodar("xdotool mouseup 1");
    int esperado_x = x0 + dx, esperado_y = y0 + dy;
    long px = -1, py = -1;
    auto fim = Relogio::now() + std::chrono::seconds(10);
    do {
      std::string info = rodar("xwininfo -id " + std::to_string(*id));
      px = numero_apos(info, "Absolute upper-left X: ");
      py = numero_apos(info, "Absolute upper-left Y: ");
      if (px == esperado_x && py == esperado_y && dx != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Relogio::now() < fim && dx != 0);
    EXPECT_EQ(px, esperado_x) << alvo;
    EXPECT_EQ(py, esperado_y) << alvo;
    x0 = static_cast<int>(px);
    y0 = static_cast<int>(py);
    p.linhas.clear();
  }

  pedir_fechamento(*id);
  EXPECT_EQ(p.fim(std::chrono::seconds(30)), 0);
}

TEST(Casca, FecharPelaPaginaTerminaCom0) {
  Processo p(CASCA_HOSPEDE, {"CASCA_TESTE_FECHAR=1"});
  ASSERT_TRUE(p.linha_com("RESULTADOS ", std::chrono::seconds(90)).has_value());
  EXPECT_EQ(p.fim(std::chrono::seconds(30)), 0);
}

struct Rgb {
  unsigned r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The colour of one pixel of the window, at (x, y) inside it.
Rgb pixel(unsigned long id, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  XImage* img = XGetImage(d, id, x, y, 1, 1, AllPlanes, ZPixmap);
  Rgb c{999, 999, 999};
  if (img != nullptr) {
    unsigned long p = XGetPixel(img, 0, 0);
    c = {static_cast<unsigned>((p >> 16) & 0xff), static_cast<unsigned>((p >> 8) & 0xff),
         static_cast<unsigned>(p & 0xff)};
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return c;
}

// The application's document before its script runs: its own title bar and the
// opening text on the window's background. The picture is kept for a person to
// look at.
TEST(Casca, DocumentoDaAplicacaoNoFundo) {
  Processo p(CASCA_HOSPEDE, {"CASCA_TESTE_DOCUMENTO=1"});
  auto id = esperar_janela(std::chrono::seconds(60));
  ASSERT_TRUE(id.has_value());
  const Rgb fundo{8, 9, 11};
  // Painted once the title bar's text shows: some pixel of the bar's left part
  // is no longer the background.
  auto pintada = [&] {
    for (int x = 8; x < 140; x += 2) {
      for (int y = 8; y < 30; y += 2) {
        if (!(pixel(*id, x, y) == fundo)) return true;
      }
    }
    return false;
  };
  auto fim = Relogio::now() + std::chrono::seconds(60);
  while (!pintada() && Relogio::now() < fim)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(pintada());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the fonts settle
  rodar(std::string("import -window root ") + CASCA_CAPTURA);
  EXPECT_EQ(pixel(*id, 300, 300), fundo);
  EXPECT_EQ(pixel(*id, 1400, 850), fundo);
  pedir_fechamento(*id);
  EXPECT_EQ(p.fim(std::chrono::seconds(30)), 0);
}

TEST(Casca, ExecutavelRealAbreAJanela) {
  Processo p(TORNAVEX_HUB);
  auto id = esperar_janela(std::chrono::seconds(60));
  ASSERT_TRUE(id.has_value());
  conferir_janela(*id);
  pedir_fechamento(*id);
  EXPECT_EQ(p.fim(std::chrono::seconds(30)), 0);
}

// Waits for `condicao`, checking every 100 ms, until the limit.
template <class F>
bool esperar(F condicao, std::chrono::seconds limite) {
  auto fim = Relogio::now() + limite;
  while (!condicao()) {
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

struct Geometria {
  long largura, altura;
  bool operator==(const Geometria&) const = default;
};

Geometria geometria(unsigned long id) {
  std::string info = rodar("xwininfo -id " + std::to_string(id));
  return {numero_apos(info, "Width: "), numero_apos(info, "Height: ")};
}

std::string propriedade(unsigned long id, const std::string& nome) {
  return rodar("xprop -id " + std::to_string(id) + " " + nome);
}

bool maximizada(unsigned long id) {
  std::string estado = propriedade(id, "_NET_WM_STATE");
  return estado.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
         estado.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

// A click, or a double click, at (x, y) inside the window.
void clicar(unsigned long id, long x, long y, int vezes) {
  rodar("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " +
        std::to_string(y) + " click --repeat " + std::to_string(vezes) + " --delay 120 1");
}

// The title bar's window buttons sit at fixed distances from the window's right
// edge (the test page's style sheet); the bar is 40 pixels high.
constexpr long kDoMaximizar = 65;
constexpr long kDoMinimizar = 105;
constexpr long kAlturaDoClique = 20;

// Under a window manager: the page's maximise button and a double click on its
// title bar toggle maximise, its minimise button iconifies, the window gets no
// frame, and the manager holds it to the minimum size.
TEST(Casca, ComGerenciadorDeJanelas) {
  Processo gerenciador(CASCA_GERENCIADOR);
  ASSERT_TRUE(esperar(
      [] {
        return rodar("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id #") !=
               std::string::npos;
      },
      std::chrono::seconds(30)))
      << "the window manager did not start";

  Processo p(CASCA_HOSPEDE);
  ASSERT_TRUE(p.linha_com("RESULTADOS ", std::chrono::seconds(90)).has_value());
  auto janela = esperar_janela(std::chrono::seconds(30));
  ASSERT_TRUE(janela.has_value());
  const unsigned long id = *janela;

  // Managed, and framed by nothing.
  ASSERT_TRUE(esperar(
      [&] { return propriedade(id, "_NET_FRAME_EXTENTS").find(" = ") != std::string::npos; },
      std::chrono::seconds(20)));
  EXPECT_NE(propriedade(id, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos)
      << propriedade(id, "_NET_FRAME_EXTENTS");
  EXPECT_EQ(geometria(id), (Geometria{1440, 900}));

  struct Passo {
    const char* acao;
    long duplo_em;  // x of a double click on the bar, or 0 for a click on the maximise button
    bool maximizada;
    Geometria depois;
  };
  const Passo passos[] = {
      {"maximise button", 0, true, {1920, 1080}},
      {"maximise button again", 0, false, {1440, 900}},
      // Apart, so that two double clicks in a row are not counted as one burst.
      {"double click on the title bar", 300, true, {1920, 1080}},
      {"double click on the title bar again", 600, false, {1440, 900}},
  };
  for (const auto& passo : passos) {
    const Geometria agora = geometria(id);
    if (passo.duplo_em != 0) {
      clicar(id, passo.duplo_em, kAlturaDoClique, 2);
    } else {
      clicar(id, agora.largura - kDoMaximizar, kAlturaDoClique, 1);
    }
    EXPECT_TRUE(
        esperar([&] { return maximizada(id) == passo.maximizada && geometria(id) == passo.depois; },
                std::chrono::seconds(20)))
        << passo.acao << "\n"
        << propriedade(id, "_NET_WM_STATE") << " " << geometria(id).largura << "x"
        << geometria(id).altura;
  }

  // Asked to be smaller than the minimum, the window stops at it.
  rodar("xdotool windowsize " + std::to_string(id) + " 800 600");
  EXPECT_TRUE(esperar(
      [&] {
        return geometria(id) == Geometria{1100, 720};
      },
      std::chrono::seconds(20)))
      << geometria(id).largura << "x" << geometria(id).altura;

  clicar(id, geometria(id).largura - kDoMinimizar, kAlturaDoClique, 1);
  EXPECT_TRUE(esperar(
      [&] {
        return propriedade(id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos &&
               propriedade(id, "WM_STATE").find("window state: Iconic") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << propriedade(id, "_NET_WM_STATE") << propriedade(id, "WM_STATE");

  pedir_fechamento(id);
  EXPECT_EQ(p.fim(std::chrono::seconds(30)), 0);
}

// A file of the test's own under /tmp, removed at the end.
struct ArquivoTemporario {
  std::string caminho;
  explicit ArquivoTemporario(const std::string& sufixo, const std::string& conteudo) {
    std::string modelo = "/tmp/casca-XXXXXX" + sufixo;
    int fd = mkstemps(modelo.data(), static_cast<int>(sufixo.size()));
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, conteudo.data(), conteudo.size()), static_cast<ssize_t>(conteudo.size()));
      close(fd);
    }
    caminho = modelo;
  }
  ~ArquivoTemporario() { unlink(caminho.c_str()); }
  [[nodiscard]] std::string uri() const { return "file://" + caminho; }
};

// The page's reports (MARCA lines) with `chave`, parsed.
std::vector<json> marcas_com(const Processo& p, const std::string& chave) {
  std::vector<json> r;
  for (const auto& l : p.linhas) {
    if (l.rfind("MARCA ", 0) != 0) continue;
    json j = json::parse(l.substr(6), nullptr, false);
    if (j.is_object() && j.contains(chave)) r.push_back(j);
  }
  return r;
}

// Presses the button at (x0, y0) on the screen, moves in small steps to (x1,
// y1) and releases there, as a person dragging from one window to another.
void arrastar(int x0, int y0, int x1, int y1) {
  auto pausa = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  rodar("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1");
  pausa(200);
  constexpr int kPassos = 24;
  for (int i = 1; i <= kPassos; ++i) {
    rodar("xdotool mousemove " + std::to_string(x0 + (x1 - x0) * i / kPassos) + " " +
          std::to_string(y0 + (y1 - y0) * i / kPassos));
    pausa(60);
  }
  pausa(500);  // the window under the pointer answers the last move
  rodar("xdotool mouseup 1");
}

// Another application's drags onto the window: one carrying a link is refused
// and reported by no event; one carrying a file and a link is reported with the
// file alone. Neither reaches the document, and the page and its title bar stay.
TEST(Casca, ArrastoDeOutroAplicativo) {
  ArquivoTemporario arquivo(".txt", "um arquivo solto na janela\n");
  Processo p(CASCA_HOSPEDE);
  ASSERT_TRUE(p.linha_com("RESULTADOS ", std::chrono::seconds(90)).has_value());
  auto id = esperar_janela(std::chrono::seconds(30));
  ASSERT_TRUE(id.has_value());
  const int x0 = (1920 - 1440) / 2, y0 = (1080 - 900) / 2;

  struct Caso {
    const char* nome;
    std::vector<std::string> uris;
    std::vector<std::string> caminhos;  // reported on the drop; none: refused
  };
  const Caso casos[] = {
      {"a link", {"http://127.0.0.1:9/"}, {}},
      {"a file and a link", {arquivo.uri(), "http://127.0.0.1:9/"}, {arquivo.caminho}},
  };
  for (const auto& caso : casos) {
    p.linhas.clear();
    std::string uris;
    for (const auto& u : caso.uris) uris += u + "\n";
    Processo origem(CASCA_ORIGEM, {"CASCA_ORIGEM_URIS=" + uris});
    ASSERT_TRUE(origem.linha_com("PRONTA", std::chrono::seconds(30)).has_value()) << caso.nome;
    arrastar(100, 100, x0 + 700, y0 + 450);

    if (caso.caminhos.empty()) {
      // Time for an event that should not come.
      p.linha_que([](const std::string&) { return false; }, std::chrono::seconds(3));
      EXPECT_TRUE(marcas_com(p, "evento").empty()) << caso.nome << ": " << p.linhas.size();
    } else {
      auto soltou = [](const std::string& l) {
        return l.rfind("MARCA ", 0) == 0 &&
               l.find("\"evento\":\"casca:arrasto/soltou\"") != std::string::npos;
      };
      ASSERT_TRUE(p.linha_que(soltou, std::chrono::seconds(20)).has_value())
          << caso.nome << ": no drop event";
      std::vector<std::string> nomes;
      for (const auto& m : marcas_com(p, "evento")) {
        std::string nome = m["evento"];
        if (nome == "casca:arrasto/sobre") continue;
        nomes.push_back(nome);
        EXPECT_EQ(m["href"], "tornavex://localhost/index.html") << nome;
        if (nome != "casca:arrasto/saiu") {
          EXPECT_EQ(m["carga"]["caminhos"], json(caso.caminhos)) << nome;
          // Where the pointer was, inside the window; the drop where it let go.
          const json& em = m["carga"]["posicao"];
          EXPECT_TRUE(em["x"] >= 0 && em["x"] < 1440 && em["y"] >= 0 && em["y"] < 900) << em;
          if (nome == "casca:arrasto/soltou") {
            EXPECT_EQ(em, json::parse(R"({"x":700,"y":450})"));
          }
        }
      }
      EXPECT_EQ(nomes, (std::vector<std::string>{"casca:arrasto/entrou", "casca:arrasto/soltou"}))
          << caso.nome;
    }
    EXPECT_TRUE(marcas_com(p, "dom").empty()) << caso.nome << ": the drag reached the document";
  }

  // The same page, with its title bar, still answers a press on the bar.
  p.linhas.clear();
  rodar("xdotool mousemove " + std::to_string(x0 + 300) + " " + std::to_string(y0 + 20) +
        " mousedown 1 mouseup 1");
  auto barra = p.linha_com("MARCA {\"alvo\"", std::chrono::seconds(20));  // its only key
  ASSERT_TRUE(barra.has_value()) << "the page is gone";
  EXPECT_EQ(json::parse(barra->substr(6))["alvo"], "barra");

  pedir_fechamento(*id);
  EXPECT_EQ(p.fim(std::chrono::seconds(30)), 0);
}

// A script that sets `location`, replaces it, follows links of any target or
// opens a window towards a network address, the application's image scheme or
// a local file: each try is refused, the page stays on its own origin and can
// still move inside it.
TEST(Casca, NavegacaoParaForaDaOrigemRecusada) {
  ArquivoTemporario alvo(".html", "<!doctype html><title>fora</title><p>fora da origem</p>\n");
  const json enderecos = {"http://127.0.0.1:9/",
                          "imagem://localhost/0123456789abcdef0123456789abcdef", alvo.uri()};
  Processo p(CASCA_HOSPEDE, {"CASCA_TESTE_NAVEGAR=" + enderecos.dump()});
  auto fim = p.linha_que(
      [](const std::string& l) {
        return l.rfind("MARCA ", 0) == 0 && l.find("\"navegacao\":") != std::string::npos;
      },
      std::chrono::seconds(120));
  std::string ultima = "none";
  for (const auto& m : marcas_com(p, "tentativa")) ultima = m["tentativa"];
  ASSERT_TRUE(fim.has_value()) << "the page left its origin; last try: " << ultima;
  EXPECT_EQ(json::parse(fim->substr(6))["href"], "tornavex://localhost/index.html#ancora");
  EXPECT_EQ(marcas_com(p, "tentativa").size(), 6 * enderecos.size());

  auto id = esperar_janela(std::chrono::seconds(30));
  ASSERT_TRUE(id.has_value());
  pedir_fechamento(*id);
  EXPECT_EQ(p.fim(std::chrono::seconds(30)), 0);
}

}  // namespace

namespace {

// Without a window system the application cannot be built: one fatal line
// naming the product, exit code 101, no window.
TEST(Casca, SemTelaTerminaCom101) {
  std::string saida = rodar(std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + TORNAVEX_HUB +
                            " 2>&1; echo \"codigo=$?\"");
  EXPECT_NE(saida.find("Tornavex Hub: cannot open the display"), std::string::npos) << saida;
  EXPECT_NE(saida.find("codigo=101"), std::string::npos) << saida;
}

}  // namespace
