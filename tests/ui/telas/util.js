'use strict';
// Atalhos dos testes das telas, por cima de ../apoio/navegador.

const { abrirPagina } = require('../apoio/navegador');

// Um instante fixo para datas e "agora" da página.
const AGORA = new Date('2026-12-14T15:00:00-03:00');

// Abre a página com o relógio falso parado e deixa o início assentar.
async function abrir(t, opcoes = {}) {
  for (let tentativa = 1; ; tentativa++) {
    try {
      const s = await abrirPagina(t, { relogio: AGORA, ...opcoes });
      await s.avancar(10);
      // Com usuário, o início dispara a vigia; deixá-la chegar evita que ela
      // redesenhe a tela para a qual o teste vai logo em seguida.
      await ate(s, () => !E.usuario || E.cache.biblioteca !== undefined || E.offline, undefined, 500).catch(() => {});
      return s;
    } catch (erro) {
      // Parar o relógio logo depois de instalá-lo às vezes chega tarde demais
      // ("fast-forward to the past"); a página ainda não rodou nada: de novo.
      if (tentativa >= 3 || !/fast-forward to the past/.test(String(erro && erro.message))) throw erro;
    }
  }
}

// Espera até `fn` (rodando na página) dar um valor verdadeiro; devolve esse
// valor. Não depende de requestAnimationFrame, que o relógio falso segura.
async function ate(s, fn, arg, tempo = 5000) {
  const limite = Date.now() + tempo;
  let ultimo;
  for (;;) {
    ultimo = await s.page.evaluate(fn, arg);
    if (ultimo) return ultimo;
    if (Date.now() > limite) throw new Error(`a condição não chegou: ${fn.toString().slice(0, 160)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Navega pelo próprio script da página e espera a tela sair do "Carregando…".
async function ir(s, tela, args = {}) {
  await s.page.evaluate(([n, a]) => ir(n, a), [tela, args]);
  await ate(s, () => !document.querySelector('#app .conteudo .carregando'));
}

const texto = (s, sel) => s.page.evaluate((q) => {
  const el = document.querySelector(q);
  return el ? el.textContent.replace(/\s+/g, ' ').trim() : null;
}, sel);

const textos = (s, sel) => s.page.evaluate((q) => [...document.querySelectorAll(q)].map((el) => el.textContent.replace(/\s+/g, ' ').trim()), sel);

// Os textos dos avisos (toasts) na pilha, na ordem em que apareceram.
const avisos = (s) => textos(s, '#avisos .aviso');

// Troca o espaço sem quebra que o Intl põe no dinheiro por um espaço comum.
const plano = (v) => (typeof v === 'string' ? v.replace(/\u00a0/g, ' ') : Array.isArray(v) ? v.map(plano) : v);

// Um teste por caso [nome, respostas, preparo, seletor]: abre a página, prepara
// a tela, espera o seletor que só existe depois dos dados e grava a captura.
function capturarTelas(casos) {
  const test = require('node:test');
  for (const [nome, respostas, preparo, seletor] of casos) {
    test(`captura ${nome}`, async (t) => {
      const s = await abrir(t, { respostas });
      await s.avancar(50);
      if (preparo) await preparo(s);
      await s.avancar(50);
      await s.page.waitForSelector(seletor, { state: 'attached' });
      await s.capturar(nome);
    });
  }
}

module.exports = { AGORA, abrir, ate, ir, texto, textos, avisos, plano, capturarTelas };
