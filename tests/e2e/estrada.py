#!/usr/bin/python3
"""A customer's road through the real application, end to end.

WebKitWebDriver drives the executable's own window (built with the test
automation option) under the virtual X server and the window manager, against
the demo store over TLS, with a fresh home, cache and keyring. The desktop's
default handlers for https addresses and folders are the recording script of
tests/e2e/apoio, reached through the real system opener. After each step the
real window is captured into the run's folder of pictures.

    estrada.py --hub EXE --loja EXE --ca PEM --capturas DIR

Runs under xvfb-run and dbus-run-session (see CMakeLists.txt). Exits with 0
when every step passed; a failing step names itself and leaves its picture.
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select
from selenium.webdriver.webkitgtk.options import Options

AQUI = pathlib.Path(__file__).resolve().parent
ABRIDOR = AQUI / "apoio" / "abridor_de_teste.py"
INICIO = time.monotonic()

# The customer of the road; the demo account of the store is used by the
# failure road only.
CLIENTE = {
    "nome": "Marina Duarte Teste",
    "email": "marina.e2e@exemplo.com.br",
    "whatsapp": "(11) 98888-7777",
    "cpf": "390.533.447-05",
    "senha": "senha-forte-2026",
}
PRODUTO = "tornavex-vitrine"
NOME = "Tornavex Vitrine"
VERSAO = "2.3.1"
ASSINATURA = "eco-de-fita"
# Each part of a package stops for a moment after its first bytes, so the
# progress of an install can be seen and pictured.
PAUSA_NAS_PARTES = "/api/pacotes/=pausa:5000:262144"


class Falhou(Exception):
    pass


def log(texto):
    print(f"[{time.monotonic() - INICIO:6.1f}s] {texto}", flush=True)


def esperar(condicao, limite, oque, passo=0.1):
    inicio = time.monotonic()
    fim = inicio + limite
    while True:
        try:
            valor = condicao()
        except (WebDriverException, OSError):
            valor = None
        if valor:
            if time.monotonic() - inicio > 5:
                log(f"waited {time.monotonic() - inicio:.1f} s for {oque}")
            return valor
        if time.monotonic() >= fim:
            raise Falhou(f"timed out after {limite} s waiting for {oque}")
        time.sleep(passo)


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Ambiente:
    """The run's machine: home and XDG folders, window manager, keyring,
    handlers, the store and the driver."""

    def __init__(self, args):
        self.args = args
        self.raiz = pathlib.Path(tempfile.mkdtemp(prefix="tornavex-e2e-"))
        self.home = self.raiz / "home"
        self.cache = self.raiz / "cache"
        self.registro = self.raiz / "abridor.jsonl"
        self.saida_do_hub = self.raiz / "hub.log"
        self.processos = []
        self.loja = None
        for p in (self.home, self.cache, self.raiz / "config", self.raiz / "dados"):
            p.mkdir(parents=True)
        (self.raiz / "run").mkdir(mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(self.home),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_CONFIG_HOME": str(self.raiz / "config"),
            "XDG_DATA_HOME": str(self.raiz / "dados"),
            "XDG_RUNTIME_DIR": str(self.raiz / "run"),
            "LANG": "C.UTF-8",
        })
        self.registrar_abridores()

    def iniciar(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, **kw)
        self.processos.append(p)
        return p

    def registrar_abridores(self):
        aplicacoes = self.raiz / "dados" / "applications"
        aplicacoes.mkdir(parents=True)
        modelos = {
            "tornavex-teste-navegador.desktop": (
                "x-scheme-handler/https",
                f'navegador "{self.registro}" "{self.args.ca}" %u'),
            "tornavex-teste-pastas.desktop": ("inode/directory", f'pastas "{self.registro}" %u'),
        }
        padroes = []
        for nome, (tipo, argumentos) in modelos.items():
            (aplicacoes / nome).write_text(
                "[Desktop Entry]\nType=Application\nName=Tornavex teste\nNoDisplay=true\n"
                f'Exec=/usr/bin/python3 "{ABRIDOR}" {argumentos}\nMimeType={tipo};\n')
            padroes.append(f"{tipo}={nome}")
        (self.raiz / "config" / "mimeapps.list").write_text(
            "[Default Applications]\n" + "\n".join(padroes) + "\n")

    def iniciar_area_de_trabalho(self):
        self.iniciar(["openbox"], stderr=subprocess.DEVNULL)
        esperar(lambda: "window id #" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
            env=self.env).stdout, 30, "the window manager")
        # The test Secret Service, unlocked with a password on its standard input.
        chaveiro = self.iniciar(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        chaveiro.stdin.write(b"senha-do-chaveiro-de-teste")
        chaveiro.stdin.close()
        esperar(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.secrets"], capture_output=True, text=True,
            env=self.env).stdout.strip().endswith("true"), 30, "the Secret Service")

    def iniciar_loja(self, *desvios):
        argv = [self.args.loja]
        for d in desvios:
            argv += ["--desvio", d]
        self.loja = self.iniciar(argv, stdout=subprocess.PIPE, text=True)
        linhas = {}
        while True:
            linha = self.loja.stdout.readline()
            if not linha:
                raise Falhou("the demo store ended before it served")
            if ":" in linha:
                chave, _, valor = linha.partition(":")
                linhas[chave.strip()] = valor.strip()
            if linha.startswith("Ctrl+C"):
                break
        log(f"demo store up ({' '.join(desvios) or 'no deviation'})")
        return linhas

    def parar_loja(self):
        if self.loja is not None and self.loja.poll() is None:
            self.loja.send_signal(signal.SIGTERM)
            self.loja.wait(30)
        self.loja = None

    def registros(self):
        if not self.registro.exists():
            return []
        return [json.loads(l) for l in self.registro.read_text().splitlines() if l.strip()]

    def encerrar(self):
        for p in reversed(self.processos):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.raiz, ignore_errors=True)


class Hub:
    """One run of the application, driven through WebDriver."""

    def __init__(self, amb):
        self.amb = amb
        porta = porta_livre()
        self.saida = open(amb.saida_do_hub, "a")
        # The driver starts the application; both write to the run's log, so
        # what a started bundle prints shows there too.
        self.driver_proc = amb.iniciar(["WebKitWebDriver", f"--port={porta}"],
                                       stdout=self.saida, stderr=subprocess.STDOUT)
        opcoes = Options()
        opcoes.binary_location = amb.args.hub
        opcoes.set_capability("browserName", "tornavex-hub")
        esperar(lambda: socket.create_connection(("127.0.0.1", porta), 1).close() or True, 30,
                "the WebDriver server")
        self.d = webdriver.Remote(command_executor=f"http://127.0.0.1:{porta}", options=opcoes)
        self.janela = esperar(self.id_da_janela, 30, "the application's window")

    def id_da_janela(self):
        r = subprocess.run(["xdotool", "search", "--name", "^Tornavex Hub$"],
                           capture_output=True, text=True, env=self.amb.env)
        ids = r.stdout.split()
        return ids[-1] if ids else None

    def fechar(self):
        try:
            self.d.quit()
        except WebDriverException:
            pass
        self.driver_proc.terminate()
        self.driver_proc.wait(30)
        self.saida.close()

    # ---- the page -----------------------------------------------------------

    def js(self, codigo, *args):
        return self.d.execute_script(codigo, *args)

    def existe(self, css):
        return self.js("return !!document.querySelector(arguments[0])", css)

    def ver(self, css, limite=20):
        """Waits for a visible element and returns it."""
        def achar():
            for el in self.d.find_elements(By.CSS_SELECTOR, css):
                if el.is_displayed():
                    return el
            return None
        return esperar(achar, limite, css)

    def clicar(self, css, limite=20):
        def clique():
            # A redraw between finding and clicking replaces the element:
            # find it again.
            el = self.ver(css, limite)
            try:
                self.js("arguments[0].scrollIntoView({block: 'center'})", el)
                el.click()
            except StaleElementReferenceException:
                return None
            return el
        return esperar(clique, limite, f"a click on {css}")

    def digitar(self, nome, texto):
        campo = self.ver(f'#app input[name="{nome}"]')
        campo.clear()
        campo.send_keys(texto)
        log(f"typed {nome}")

    def texto(self):
        return self.js("return document.body.innerText")

    def aviso(self, trecho, limite=20):
        return esperar(lambda: any(trecho in t for t in self.js(
            "return Array.from(document.querySelectorAll('#avisos .aviso'), a => a.textContent)")),
            limite, f'the notice "{trecho}"')

    def ir_pelo_menu(self, tela):
        self.clicar(f'.lateral [data-ir="{tela}"]')

    def imagens_prontas(self):
        return self.js("""return document.fonts.status === 'loaded' &&
            Array.from(document.images).every(i => i.complete)""")

    def foto(self, nome):
        """The real window as the X server shows it, once fonts and pictures
        have loaded and the window's picture has stopped changing (the page
        paints a moment after its document changes, later on a busy machine)."""
        esperar(self.imagens_prontas, 20, "fonts and pictures")
        # A loaded picture may still be decoding, and is painted only then.
        self.d.execute_async_script(
            "const feito = arguments[arguments.length - 1];"
            "Promise.all(Array.from(document.images, i => i.decode().catch(() => null)))"
            ".then(() => requestAnimationFrame(() => requestAnimationFrame(() => feito())));")
        arquivo = pathlib.Path(self.amb.args.capturas) / f"{nome}.png"
        seguinte = arquivo.with_suffix(".seguinte.png")
        time.sleep(0.3)
        self.capturar(arquivo)
        # A few more looks at most: the sign-in screen's pictures never stop
        # moving.
        for tentativa in range(1, 3):
            time.sleep(0.5)
            self.capturar(seguinte)
            if pixels_diferentes(arquivo, seguinte) < 2000:  # a caret may blink
                break
            seguinte.replace(arquivo)
        seguinte.unlink(missing_ok=True)
        log(f"picture {arquivo.name} ({tentativa + 1} captures)")

    def capturar(self, arquivo):
        subprocess.run(["import", "-window", self.janela, str(arquivo)], check=True,
                       env=self.amb.env)


def pixels_diferentes(a, b):
    r = subprocess.run(["compare", "-metric", "AE", str(a), str(b), "null:"],
                       capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0])
    except (IndexError, ValueError):
        return float("inf")


# ---- the road -------------------------------------------------------------------


def locais(amb):
    h = amb.home
    return {
        "app": h / "Applications/Tornavex/TornavexVitrine.app",
        "vst3": h / "Library/Audio/Plug-Ins/VST3/TornavexVitrine.vst3",
        "clap": h / "Library/Audio/Plug-Ins/CLAP/TornavexVitrine.clap",
        "au": h / "Library/Audio/Plug-Ins/Components/TornavexVitrine.component",
    }


def pagar_no_navegador(amb, hub, antes):
    """Orders the checkout from the order screen; the desktop's browser (the
    recording handler) receives the address and pays it."""
    hub.clicar('.chamada [data-acao="checkout"], .chamada [data-acao="link"]')
    abertos = esperar(lambda: [r for r in amb.registros()[antes:] if r["tipo"] == "url"], 30,
                      "the checkout address at the desktop's browser")
    url = abertos[0]["url"]
    if "/checkout#" not in url or not url.startswith("https://"):
        raise Falhou(f"the browser received {url}, not a checkout address")
    if abertos[0].get("pagamento") != 200:
        raise Falhou(f"paying the checkout answered {abertos[0].get('pagamento')}")
    return url


def estrada(amb):
    conta_demo = amb.iniciar_loja(PAUSA_NAS_PARTES)
    hub = Hub(amb)

    # Signed out at the start: the sign-in screen.
    hub.ver('.lado form[data-form="entrar"]', 30)
    hub.foto("01-entrar")

    # Create an account; the store opens with its pictures from the image scheme.
    hub.clicar('[data-modo="criar"]')
    hub.ver('form[data-form="criar"]')
    for campo in ("nome", "email", "whatsapp", "cpf", "senha"):
        hub.digitar(campo, CLIENTE[campo])
    hub.clicar('form[data-form="criar"] input[name="termos"]')
    hub.foto("02-criar-conta")
    hub.clicar('form[data-form="criar"] button[type="submit"]')
    hub.ver(".hero .hero-slide.ativa", 30)
    esperar(lambda: hub.js("""const s = Array.from(document.images).filter(
        i => /^(imagem:|http:\\/\\/imagem\\.localhost)/.test(i.src));
        return s.length > 0 && s.every(i => i.complete && i.naturalWidth > 0)"""), 30,
            "the store's pictures from the image scheme")
    hub.foto("03-loja")

    # Sign out, and in again.
    hub.clicar('.pessoa [data-acao="sair"]')
    hub.ver('.lado form[data-form="entrar"]', 30)
    hub.foto("04-saiu")
    hub.digitar("email", CLIENTE["email"])
    hub.digitar("senha", CLIENTE["senha"])
    hub.clicar('form[data-form="entrar"] button[type="submit"]')
    hub.ver(".hero .hero-slide.ativa", 30)
    if CLIENTE["nome"] not in hub.texto():
        raise Falhou("signed in, but the side bar does not name the customer")
    hub.foto("05-entrou")

    # Open a product and buy it; the checkout opens at the desktop's browser,
    # which pays it.
    hub.clicar(f'[data-ir="produto"][data-id="{PRODUTO}"]')
    hub.ver("#galeria-foto", 30)
    esperar(lambda: hub.js("const i = document.querySelector('#galeria-foto img, img#galeria-foto');"
                           "return !!i && i.complete && i.naturalWidth > 0"), 30,
            "the product's picture")
    hub.foto("06-produto")
    hub.clicar('.col-compra [data-acao="comprar"]')
    hub.ver('.chamada [data-acao="checkout"], .chamada [data-acao="link"]', 30)
    hub.foto("07-pedido")
    pagar_no_navegador(amb, hub, len(amb.registros()))
    hub.foto("08-checkout-pago")

    # The library's poll finds the paid order and tells the customer.
    hub.aviso(f"O {NOME} foi liberado", 45)
    hub.foto("09-liberado")

    # Install, with the progress on the library's card and the downloads screen.
    hub.ir_pelo_menu("biblioteca")
    hub.clicar(f'[data-acao="instalar"][data-produto="{PRODUTO}"]', 30)
    esperar(lambda: hub.js(f"""const b = document.querySelector('#prog-{PRODUTO}');
        return !!b && !b.classList.contains('oculto') &&
               /\\d+%/.test(b.querySelector('[data-pct]').textContent) &&
               b.querySelector('[data-pct]').textContent !== '0%'"""), 30,
            "the download's progress on the library card")
    hub.foto("10-instalando-biblioteca")
    hub.ir_pelo_menu("downloads")
    hub.ver(f"#prog-{PRODUTO}", 10)
    hub.foto("11-instalando-downloads")
    hub.aviso(f"{NOME} {VERSAO} instalado", 90)
    for nome, caminho in locais(amb).items():
        if not caminho.is_dir():
            raise Falhou(f"after the install, {caminho} ({nome}) is missing")
    if any((amb.cache / "com.tornavex.hub" / "pacotes").glob("*")):
        raise Falhou("the download folder was left in the cache")
    hub.foto("12-instalado")

    # Open it: the bundle's program starts (it prints its name and version).
    hub.ir_pelo_menu("biblioteca")
    hub.clicar(f'[data-acao="abrir_app"][data-produto="{PRODUTO}"]', 30)
    esperar(lambda: f"{NOME} {VERSAO}" in amb.saida_do_hub.read_text(errors="replace"), 20,
            "the bundle's program to start")
    hub.foto("13-aberto")

    # The management screen with the product's integrity; show its files.
    hub.clicar(f'[data-ir="computadores"][data-id="{PRODUTO}"]')
    hub.ver('[data-acao="mostrar_arquivos"]', 30)
    if f"versão {VERSAO}" not in hub.texto():
        raise Falhou("the management screen does not show the installed version")
    antes = len(amb.registros())
    hub.clicar(f'[data-acao="mostrar_arquivos"][data-produto="{PRODUTO}"]')
    pasta = esperar(lambda: [r for r in amb.registros()[antes:] if r["tipo"] == "pasta"], 20,
                    "the folder at the desktop's file manager")[0]["uri"]
    # GIO hands a local folder over as a path or as a file address.
    pasta = urllib.parse.unquote(pasta.removeprefix("file://"))
    if pasta != str(amb.home / "Applications/Tornavex"):
        raise Falhou(f"the file manager was asked for {pasta}")
    hub.foto("14-gerenciar")
    # A file gone from the installed bundle shows on the management screen.
    (locais(amb)["vst3"] / "Contents/Resources/amostras.bin").unlink()
    hub.clicar('.abas [data-aba="versoes"]')
    hub.clicar('.abas [data-aba="geral"]')
    esperar(lambda: "faltam arquivos" in hub.texto(), 20, "the missing files on the management screen")
    hub.foto("15-faltam-arquivos")

    # Remove it (the button asks for a second click).
    hub.clicar(f'[data-acao="desinstalar_produto"][data-produto="{PRODUTO}"]')
    hub.clicar(f'[data-acao="desinstalar_produto"][data-produto="{PRODUTO}"].armado')
    hub.aviso(f"{NOME} desinstalado.", 60)
    for nome, caminho in locais(amb).items():
        if caminho.exists():
            raise Falhou(f"after the removal, {caminho} ({nome}) is still there")
    hub.foto("16-removido")

    # A subscription, bought and paid the same way, and its renewal cancelled.
    hub.ir_pelo_menu("loja")
    hub.clicar(f'[data-ir="produto"][data-id="{ASSINATURA}"]')
    Select(hub.ver("#compra-opcao")).select_by_value("assinatura:mensal")
    hub.clicar('.col-compra [data-acao="comprar"]')
    pagar_no_navegador(amb, hub, len(amb.registros()))
    hub.ir_pelo_menu("conta")
    hub.clicar("details.cancelar summary", 30)
    hub.foto("17-assinatura")

    # The library's poll may redraw the screen, closing the disclosure: open
    # it again then.
    def confirmar_cancelamento():
        if not hub.existe("details.cancelar[open]"):
            hub.clicar("details.cancelar summary", 5)
        hub.clicar('details.cancelar[open] [data-acao="cancelar-assinatura"]', 5)
        return True

    esperar(confirmar_cancelamento, 40, "the renewal's cancellation")
    # The store may confirm the cancellation at once or leave it pending.
    esperar(lambda: "Renovação cancelada" in hub.texto() or "Cancelamento solicitado" in hub.texto(),
            30, "the cancelled renewal")
    hub.ver(".cartao", 30)
    hub.foto("18-renovacao-cancelada")

    # A second run of the application keeps the session (the keychain).
    hub.fechar()
    hub = Hub(amb)
    hub.ver(".hero .hero-slide.ativa", 30)
    if CLIENTE["email"] not in hub.texto():
        raise Falhou("the second run did not start signed in")
    hub.foto("19-segunda-execucao")

    # Sign out.
    hub.clicar('.pessoa [data-acao="sair"]')
    hub.ver('.lado form[data-form="entrar"]', 30)
    hub.foto("20-saiu")
    hub.fechar()
    return conta_demo


def estrada_da_falha(amb, conta_demo):
    """The store stops in the middle of a download: the card shows the message
    and nothing is left in the cache folder."""
    amb.parar_loja()
    amb.iniciar_loja("/api/pacotes/=pausa:60000:262144")
    hub = Hub(amb)
    hub.digitar("email", conta_demo["E-mail"])
    hub.digitar("senha", conta_demo["Senha"])
    hub.clicar('form[data-form="entrar"] button[type="submit"]')
    hub.ver(".hero .hero-slide.ativa", 30)
    hub.ir_pelo_menu("biblioteca")
    produto = "reverb-catedral"
    hub.clicar(f'[data-acao="instalar"][data-produto="{produto}"]', 30)
    pacotes = amb.cache / "com.tornavex.hub" / "pacotes"
    esperar(lambda: any(pacotes.rglob("*.zip*")) or any(pacotes.glob("*")), 20,
            "the download to begin")
    hub.foto("21-falha-baixando")
    amb.parar_loja()
    hub.aviso("conex", 60)
    esperar(lambda: hub.existe(f'[data-acao="instalar"][data-produto="{produto}"]'), 20,
            "the install button back on the card")
    restos = list(pacotes.rglob("*")) if pacotes.exists() else []
    if restos:
        raise Falhou(f"the failed download left {restos} in the cache")
    hub.foto("22-falha-mensagem")
    hub.fechar()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--hub", required=True)
    p.add_argument("--loja", required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("--capturas", required=True)
    args = p.parse_args()
    capturas = pathlib.Path(args.capturas)
    shutil.rmtree(capturas, ignore_errors=True)
    capturas.mkdir(parents=True)

    amb = Ambiente(args)
    try:
        amb.iniciar_area_de_trabalho()
        conta_demo = estrada(amb)
        estrada_da_falha(amb, conta_demo)
    except Exception:
        subprocess.run(["import", "-window", "root", str(capturas / "falhou.png")], env=amb.env)
        log("the road failed; the application's and the driver's output follow")
        if amb.saida_do_hub.exists():
            print(amb.saida_do_hub.read_text(errors="replace")[-6000:])
        raise
    finally:
        amb.encerrar()
    log("the road and the failure road passed")


if __name__ == "__main__":
    sys.exit(main())
