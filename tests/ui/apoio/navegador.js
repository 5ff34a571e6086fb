'use strict';
// Abre a página do Hub num Chromium de verdade, com o dublê da casca.
//
// Uso num teste (node:test):
//   const test = require('node:test');
//   const { abrirPagina } = require('./apoio/navegador');   // de tests/ui/telas: '../apoio/navegador'
//   const dados = require('./apoio/dados');
//   test('loja', async (t) => {
//     const s = await abrirPagina(t, { respostas: { produtos: dados.produtos() } });
//     await s.page.waitForSelector('.vitrine');
//     await s.capturar('loja');                 // build/ui-capturas/loja.png
//   });
//
// Opções de abrirPagina(t, opcoes):
//   respostas     planos por comando (ver ./hub.js), por cima de dados.respostasPadrao()
//   semPadrao     true: só as `respostas` dadas, sem as respostas padrão
//   rigoroso      false: comando sem plano não conta como problema
//   relogio       relógio falso e parado desde o carregamento: true (agora), um
//                 Date ou milissegundos; só s.avancar(ms) faz o tempo da página
//                 andar (intervalos, atrasos do dublê); s.relogio é page.clock
//   armazenamento objeto chave -> valor (JSON) posto no localStorage antes do load
//   caminho       página a abrir (padrão 'index.html'); raiz: outra pasta a servir
//   esperar       false: não espera o evento load
//
// O que volta: { page, hub, servidor, problemas, avancar(ms), capturar(nome, { tamanho }),
// aceitarProblemas(), fechar() }. Ao fim do teste (t.after) a página fecha e o
// teste falha se houve violação da política de conteúdo, erro de script,
// mensagem de erro no console, resposta de erro do servidor, pedido a qualquer
// endereço que não seja o servidor local ou `imagem:`, ou comando sem plano.
// Quem provoca um problema de propósito o lê e limpa com s.aceitarProblemas().
//
// Os endereços `imagem://localhost/<id>` (e http://imagem.localhost/<id>) são
// respondidos no navegador com as figuras de ./imagens: <id>.jpg quando existe,
// senão uma delas escolhida pelo id, sempre a mesma para o mesmo id.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { chromium } = require('playwright-core');
const { iniciarServidor, RAIZ_DO_PROJETO } = require('./servidor');
const { criarHub, scriptDaPagina } = require('./hub');
const dados = require('./dados');

const CHROMIUM = process.env.TORNAVEX_CHROMIUM || '/usr/bin/chromium';
const ARGUMENTOS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-extensions',
  '--lang=pt-BR',
];
const LARGURA = 1440;
const ALTURA = 900;
const CAPTURAS = path.join(RAIZ_DO_PROJETO, 'build', 'ui-capturas');
const IMAGENS = path.join(__dirname, 'imagens');
const PONTE = '__hubDublePonte__';

function figurasDeTeste() {
  return fs
    .readdirSync(IMAGENS)
    .filter((n) => /\.(jpe?g|png)$/i.test(n))
    .sort();
}

function figuraPara(nome) {
  const figuras = figurasDeTeste();
  const exata = figuras.find((f) => f.replace(/\.[^.]+$/, '') === nome);
  const escolhida =
    exata || figuras[crypto.createHash('sha256').update(nome).digest().readUInt32BE(0) % figuras.length];
  return {
    contentType: escolhida.endsWith('.png') ? 'image/png' : 'image/jpeg',
    body: fs.readFileSync(path.join(IMAGENS, escolhida)),
  };
}

function nomeDaImagem(url) {
  // imagem://localhost/<id> ou http://imagem.localhost/<id>
  const u = new URL(url);
  return decodeURIComponent(u.pathname.replace(/^\/+/, ''));
}

function ehImagem(url) {
  return url.startsWith('imagem:') || url.startsWith('http://imagem.localhost/');
}

async function abrirPagina(t, opcoes = {}) {
  const {
    respostas = {},
    semPadrao = false,
    rigoroso = true,
    relogio = false,
    armazenamento = null,
    caminho = 'index.html',
    raiz,
    esperar = true,
  } = opcoes;

  const problemas = [];
  const hub = criarHub({
    respostas: semPadrao ? respostas : { ...dados.respostasPadrao(), ...respostas },
    rigoroso,
  });
  const servidor = await iniciarServidor(raiz ? { raiz } : {});
  const navegador = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGUMENTOS });
  let fechado = false;

  const fechar = async () => {
    if (fechado) return;
    fechado = true;
    await navegador.close().catch(() => {});
    await servidor.fechar();
  };

  try {
    const contexto = await navegador.newContext({
      viewport: { width: LARGURA, height: ALTURA },
      deviceScaleFactor: 1,
      locale: 'pt-BR',
      timezoneId: 'America/Sao_Paulo',
      colorScheme: 'dark',
      serviceWorkers: 'block',
    });
    const page = await contexto.newPage();
    hub.pagina = page;

    await contexto.route('**/*', (rota) => {
      const url = rota.request().url();
      if (ehImagem(url)) return rota.fulfill({ status: 200, ...figuraPara(nomeDaImagem(url)) });
      if (url === servidor.origem || url.startsWith(servidor.origem + '/')) return rota.continue();
      problemas.push(`pedido a endereço de fora: ${url}`);
      return rota.abort('blockedbyclient');
    });

    page.on('pageerror', (erro) => problemas.push(`erro na página: ${erro.stack || erro.message || erro}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') problemas.push(`console: ${msg.text()}`);
    });
    page.on('response', (resposta) => {
      const url = resposta.url();
      if (resposta.status() >= 400 && !url.endsWith('/favicon.ico')) {
        problemas.push(`resposta ${resposta.status()} para ${url}`);
      }
    });

    await contexto.exposeBinding(PONTE, async (_origem, msg) => {
      if (msg && msg.tipo === 'violacao') {
        problemas.push(`violação da política de conteúdo: ${msg.diretiva} bloqueou ${msg.bloqueado} (${msg.amostra})`);
        return null;
      }
      return hub.receber(msg);
    });

    if (relogio !== false) {
      // Parado desde o início: nenhum intervalo anda sem s.avancar(ms).
      // O relógio instalado já anda; parar exatamente no início exige partir
      // de um pouco antes, senão pauseAt pode cair no passado.
      const inicio = new Date(relogio === true ? Date.now() : relogio).getTime();
      await page.clock.install({ time: inicio - 60000 });
      await page.clock.pauseAt(inicio);
    }

    await contexto.addInitScript(
      ({ ponte }) => {
        document.addEventListener('securitypolicyviolation', (e) => {
          window[ponte]({
            tipo: 'violacao',
            diretiva: e.effectiveDirective || e.violatedDirective,
            bloqueado: e.blockedURI || 'inline',
            amostra: e.sample || `${e.sourceFile || ''}:${e.lineNumber || ''}`,
          });
        });
      },
      { ponte: PONTE },
    );
    if (armazenamento) {
      await contexto.addInitScript((itens) => {
        if (sessionStorage.getItem('__armazenamento_do_teste__')) return;
        sessionStorage.setItem('__armazenamento_do_teste__', '1');
        for (const [k, v] of Object.entries(itens)) localStorage.setItem(k, JSON.stringify(v));
      }, armazenamento);
    }
    await contexto.addInitScript(`(${scriptDaPagina.toString()})(${JSON.stringify(PONTE)});`);

    const s = {
      page,
      hub,
      servidor,
      problemas,
      relogio: page.clock,
      async avancar(ms) {
        await page.clock.runFor(ms);
      },
      async capturar(nome, { animacoes = 'disabled', tamanho = [LARGURA, ALTURA] } = {}) {
        fs.mkdirSync(CAPTURAS, { recursive: true });
        const arquivo = path.join(CAPTURAS, `${nome}.png`);
        await page.setViewportSize({ width: tamanho[0], height: tamanho[1] });
        // Figuras ainda a caminho sairiam em branco na captura.
        await page.evaluate(() =>
          Promise.all(
            [...document.images].filter((i) => i.getAttribute('src')).map((i) => i.decode().catch(() => {})),
          ),
        );
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: arquivo, fullPage: false, animations: animacoes });
        return arquivo;
      },
      aceitarProblemas() {
        const lidos = [...problemas, ...hub.problemas];
        problemas.length = 0;
        hub.problemas.length = 0;
        return lidos;
      },
      async fechar() {
        // Deixa chegar o que ainda estava a caminho antes de conferir.
        if (!fechado) await page.waitForTimeout(50).catch(() => {});
        await fechar();
        const todos = [...problemas, ...hub.problemas];
        if (todos.length) throw new Error(`problemas na página:\n  - ${todos.join('\n  - ')}`);
      },
    };
    t.after(() => s.fechar());

    await page.goto(servidor.url(caminho), { waitUntil: esperar ? 'load' : 'commit' });
    return s;
  } catch (erro) {
    await fechar();
    throw erro;
  }
}

module.exports = { abrirPagina, CAPTURAS, LARGURA, ALTURA, ARGUMENTOS, CHROMIUM };
