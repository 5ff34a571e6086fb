'use strict';
// A loja (carrossel, cartões, abas) e a página do produto (área de compra,
// galeria, notas), com a compra e suas falhas.

const test = require('node:test');
const assert = require('node:assert/strict');
const { abrir, ate, ir, texto, textos, avisos, plano } = require('./util');
const { falha, adiado } = require('../apoio/hub');
const dados = require('../apoio/dados');

async function abrirLoja(t, respostas = {}) {
  const s = await abrir(t, { respostas });
  await ate(s, () => document.querySelector('#app .hero') || document.querySelector('#app .vitrine'));
  return s;
}

const slideAtivo = (s) => s.page.evaluate(() => [...document.querySelectorAll('.hero-slide')].findIndex((el) => el.classList.contains('ativa')));

test('o carrossel passa a cada 5 s e para com o ponteiro em cima', async (t) => {
  const s = await abrirLoja(t);
  assert.equal(await s.page.$$eval('.hero-slide', (ss) => ss.length), 2, 'os dois produtos em destaque');
  assert.deepEqual(await s.page.$$eval('.hero-pontos button', (bs) => bs.map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-current')])), [
    ['Tornavex Vitrine', 'true'],
    ['Órgão Clássico', null],
  ]);
  assert.equal(await s.page.$eval('.hero-slide:not(.ativa)', (el) => el.inert), true);
  await s.avancar(4750);
  assert.equal(await slideAtivo(s), 0);
  await s.avancar(250);
  assert.equal(await slideAtivo(s), 1);

  await s.page.hover('.hero');
  await s.avancar(20000);
  assert.equal(await slideAtivo(s), 1, 'parado com o ponteiro em cima');
  assert.equal(await s.page.$eval('.hero-pontos .ativo', (b) => getComputedStyle(b, '::after').animationPlayState), 'paused');

  await s.page.mouse.move(700, 880);
  await s.avancar(5000);
  assert.equal(await slideAtivo(s), 0, 'volta ao primeiro');
  await s.page.click('.hero-pontos button[data-i="1"]');
  assert.equal(await slideAtivo(s), 1);
  assert.equal(await s.page.$eval('.hero', (el) => getComputedStyle(el).getPropertyValue('--destaque-ms').trim()), '5000ms');
});

test('sem produto em destaque há um slide, sem pontos, e o relógio não anda', async (t) => {
  const produtos = dados.produtos();
  for (const p of produtos.produtos) p.destaque = false;
  const s = await abrirLoja(t, { produtos });
  assert.deepEqual(await textos(s, '.hero-slide h1'), ['Órgão Clássico'], 'o primeiro com capa');
  assert.equal(await s.page.$('.hero-pontos'), null);
  await s.avancar(15000);
  assert.equal(await slideAtivo(s), 0);
});

test('cartões da loja: preço, pré-venda, formatos, abas e catálogo vazio', async (t) => {
  const s = await abrirLoja(t);
  const cartao = (id) => s.page.$eval(`.produto[data-id="${id}"]`, (el) => ({
    nome: el.querySelector('.capa-nome strong').textContent,
    pe: [...el.querySelectorAll('.produto-pe')].map((p) => [...p.children].map((c) => c.textContent).join(' | ')),
  }));
  const casos = [
    ['tornavex-vitrine', ['CLAP · VST3 · AU · App | R$ 497,00']],
    ['orgao-classico', ['AU · VST3 · CLAP | R$ 297,00']],
    ['cordas-de-camara', ['Pré-venda | 15/03/2027', 'AU · VST3 · CLAP | R$ 347,00']],
    ['eco-de-fita', ['AU · VST3 | R$ 29,90/mês']],
    ['afinador-estudio', ['AU · VST3 · CLAP | Grátis']],
  ];
  for (const [id, pe] of casos) assert.deepEqual(plano((await cartao(id)).pe), pe, id);

  await s.page.click('[data-acao="filtro"][data-valor="Efeito"]');
  assert.deepEqual(await s.page.$$eval('.produto:not(.oculto)', (es) => es.map((e) => e.dataset.id)), ['reverb-catedral', 'eco-de-fita']);
  assert.ok(await s.page.isVisible('.embreve'), 'o cartão "Em breve" fica');
  await s.page.fill('#busca', 'catedral');
  assert.deepEqual(await s.page.$$eval('.produto:not(.oculto)', (es) => es.map((e) => e.dataset.id)), ['reverb-catedral']);
  await s.page.fill('#busca', 'piano');
  assert.equal(await texto(s, '#sem-resultado:not(.oculto)'), 'Nada encontrado.');

  // Enter num cartão abre o produto.
  await s.page.fill('#busca', '');
  await s.page.click('[data-acao="filtro"][data-valor=""]');
  await s.page.focus('.produto[data-id="orgao-classico"]');
  await s.page.keyboard.press('Enter');
  await ate(s, () => E.tela === 'produto' && document.querySelector('.banner'));
  assert.equal(await s.page.evaluate(() => E.args.id), 'orgao-classico');
});

test('catálogo vazio mostra só o cartão "Em breve"', async (t) => {
  const s = await abrirLoja(t, { produtos: { produtos: [] } });
  assert.deepEqual(await s.page.$$eval('#app .conteudo > *', (es) => es.map((e) => e.className)), ['vitrine']);
  assert.deepEqual(await textos(s, '.vitrine > * > *'), ['', 'Em breve', 'Novos instrumentos a caminho', 'Os próximos apps da Tornavex aparecem aqui. Você recebe um aviso no Hub quando chegarem.']);
});

// Um produto à venda de um jeito, para a tabela da área de compra.
function comVenda(base, extras) {
  const r = dados.produto(base);
  Object.assign(r.produto, extras);
  return r;
}

test('a área de compra segue a primeira regra que vale', async (t) => {
  const assinatura = { habilitada: true, modalidade: 'recorrente', assinatura_disponivel: true, checkout_disponivel: true, mensal_centavos: 2990, anual_centavos: 29900 };
  const preVenda = { pre_venda: true, conteudo_disponivel: false, data_prevista: '2027-03-15' };
  const semPedidos = { licencas: [], pedidos: [] };
  const casos = [
    // nome, produto, biblioteca, botão principal, preço, linha cinza, nota final (início)
    ['na biblioteca', dados.produto('tornavex-vitrine'), dados.biblioteca(), 'Está na sua biblioteca', 'R$ 497,00', 'Pix ou cartão', 'Compra avulsa.'],
    ['com pedido', dados.produto('orgao-classico'), dados.biblioteca(), 'Ver o pedido', 'R$ 297,00', 'Pix ou cartão', 'Compra avulsa.'],
    ['extensão sem a base', dados.produto('vitrine-jazz'), semPedidos, 'Ver Tornavex Vitrine', 'R$ 99,00', 'Pix ou cartão', 'Compra avulsa.'],
    ['assinatura em preparação', comVenda('eco-de-fita', { venda: { ...assinatura, assinatura_disponivel: false } }), semPedidos, 'Assinaturas em preparação', 'Em preparação', 'Assinatura ainda não disponível', 'As assinaturas deste produto estão em preparação.'],
    ['venda parada', comVenda('reverb-catedral', { venda: { habilitada: true, checkout_disponivel: false, avulso_centavos: 14900 } }), semPedidos, 'Venda temporariamente indisponível', 'R$ 149,00', 'Pix ou cartão', 'O link de pagamento chega aqui no Hub.'],
    ['assinatura', dados.produto('eco-de-fita'), semPedidos, 'Continuar compra', 'R$ 29,90/mês', 'Assinatura no cartão · avulso por Pix ou cartão, quando disponível', 'A assinatura renova automaticamente'],
    ['pré-venda avulsa', dados.produto('cordas-de-camara'), semPedidos, 'Comprar na pré-venda', 'R$ 347,00', 'Pix ou cartão', 'O pagamento confirma sua compra reservada.'],
    ['pré-venda só por assinatura', comVenda('eco-de-fita', { lancamento: preVenda }), semPedidos, 'Assinaturas em preparação', 'Em preparação', 'Assinatura ainda não disponível', 'As assinaturas deste produto estão em preparação.'],
    ['avulso', dados.produto('orgao-classico'), semPedidos, 'Comprar agora', 'R$ 297,00', 'Pix ou cartão', 'Compra avulsa.'],
    ['sem checkout', comVenda('afinador-estudio', {}), semPedidos, 'Quero comprar', 'Grátis', 'Pix ou cartão', 'O link de pagamento chega aqui no Hub.'],
  ];
  const s = await abrirLoja(t);
  for (const [nome, produto, biblioteca, botao, preco, cinza, nota] of casos) {
    s.hub.responder('produto', produto);
    s.hub.responder('biblioteca', biblioteca);
    await ir(s, 'produto', { id: produto.produto.id });
    const area = await s.page.$eval('.col-compra', (el) => ({
      botao: (el.querySelector('.acao-compra .botao:last-child') || {}).textContent,
      desativado: !!el.querySelector('.acao-compra .botao[disabled]'),
      preco: el.querySelector('.preco-grande').textContent,
      cinza: el.querySelector('.preco-grande + .cinza').textContent,
      nota: el.querySelector('.compra > .nota:last-child').textContent,
    }));
    assert.equal(area.botao.trim(), botao, nome);
    assert.equal(area.desativado, /preparação|indisponível/.test(botao), `${nome}: desativado`);
    assert.equal(plano(area.preco), preco, `${nome}: preço`);
    assert.equal(area.cinza, cinza, `${nome}: linha cinza`);
    assert.ok(area.nota.startsWith(nota), `${nome}: nota "${area.nota}"`);
  }
});

test('assinatura: escolha entre mensal e anual e o pedido certo', async (t) => {
  const s = await abrirLoja(t, { biblioteca: dados.bibliotecaVazia() });
  await ir(s, 'produto', { id: 'eco-de-fita' });
  assert.deepEqual(plano(await s.page.$$eval('#compra-opcao option', (os) => os.map((o) => [o.value, o.textContent]))), [
    ['assinatura:mensal', 'Assinatura mensal · R$ 29,90/mês'],
    ['assinatura:anual', 'Assinatura anual · R$ 299,00/ano'],
  ]);
  await s.page.selectOption('#compra-opcao', 'assinatura:anual');
  await s.page.click('[data-acao="comprar"]');
  await ate(s, () => E.tela === 'pedido');
  assert.deepEqual(s.hub.chamadasDe('pedir'), [{ produto: 'eco-de-fita', aceitaPreVenda: false, modalidade: 'assinatura', periodicidade: 'anual' }]);
  assert.deepEqual(await s.page.evaluate(() => E.args), { id: dados.PEDIDO_ID, produto: 'eco-de-fita', nome: 'Eco de Fita' });
});

test('comprar: pré-venda, "já tem", sessão perdida e outras falhas', async (t) => {
  const casos = [
    // nome, produto, plano de pedir, tela depois, avisos
    ['pré-venda', 'cordas-de-camara', null, 'pedido', []],
    ['já tem', 'orgao-classico', falha('você já tem este produto'), 'biblioteca', []],
    ['sessão', 'orgao-classico', falha('entre na sua conta'), 'entrar', ['Entre de novo na sua conta.']],
    ['outra', 'orgao-classico', falha('produto indisponível para compra'), 'produto', ['Produto indisponível para compra.']],
  ];
  for (const [nome, id, pedir, tela, esperados] of casos) {
    await t.test(nome, async (t2) => {
      const s = await abrirLoja(t2, { biblioteca: dados.bibliotecaVazia(), ...(pedir ? { pedir } : {}) });
      await ir(s, 'produto', { id });
      await s.page.click('[data-acao="comprar"]');
      await s.hub.esperarChamada('pedir');
      await ate(s, (t3) => E.tela === t3 && !document.querySelector('.ocupado'), tela);
      assert.deepEqual(s.hub.chamadasDe('pedir')[0], { produto: id, aceitaPreVenda: id === 'cordas-de-camara', modalidade: 'avulso', periodicidade: null });
      assert.deepEqual(await avisos(s), esperados);
    });
  }
});

test('a galeria: capa primeiro, setas, teclado e miniaturas', async (t) => {
  const s = await abrirLoja(t);
  await ir(s, 'produto', { id: 'orgao-classico' });
  const estado = () => s.page.evaluate(() => [
    document.querySelector('#galeria-foto').getAttribute('src'),
    document.querySelector('#galeria-foto').alt,
    document.querySelector('#galeria-legenda').textContent,
    document.querySelector('#galeria-conta').textContent,
    [...document.querySelectorAll('.miniatura')].findIndex((m) => m.classList.contains('ativa')),
  ]);
  assert.deepEqual(await estado(), ['imagem://localhost/capa-orgao-classico', 'Órgão Clássico', 'Órgão Clássico', '1 / 3', 0]);
  await s.page.click('.seta.anterior');
  assert.deepEqual(await estado(), ['imagem://localhost/tela-orgao-classico-2', 'Órgão Clássico', 'Órgão Clássico', '3 / 3', 2], 'de trás da primeira vem a última');
  await s.page.keyboard.press('ArrowRight');
  assert.deepEqual((await estado())[3], '1 / 3');
  await s.page.click('.miniatura[data-i="1"]');
  assert.deepEqual(await estado(), ['imagem://localhost/tela-orgao-classico-1', 'Drawbars e percussão', 'Drawbars e percussão', '2 / 3', 1]);
  assert.equal(await s.page.getAttribute('#banner-foto', 'src'), 'imagem://localhost/capa-orgao-classico', 'o banner não muda');
});

test('produto sem figuras nem vitrine: banner vazio e sem galeria; relações e versão', async (t) => {
  const s = await abrirLoja(t);
  await ir(s, 'produto', { id: 'afinador-estudio' });
  assert.ok(await s.page.$('.banner > .foto-vazia'));
  assert.equal(await s.page.$('.galeria'), null);
  assert.equal(await texto(s, '.col-principal .bloco .texto-14'), '1.0.3 · publicada em 20/06/2026');

  await ir(s, 'produto', { id: 'orgao-classico-essencial' });
  assert.equal(await texto(s, '.vinculo'), 'Edição de Órgão Clássico. Esta edição tem sua própria compra e licença.');
  assert.deepEqual(await textos(s, '.relacionado'), ['Órgão Clássico · Produto base']);
  await s.page.click('.vinculo a');
  await ate(s, () => E.args.id === 'orgao-classico' && document.querySelector('.banner h1').textContent === 'Órgão Clássico');
  assert.deepEqual(await textos(s, '.relacionado'), ['Órgão Clássico Essencial · Edição']);

  // Pré-venda: sem "Versão atual", com a nota da pré-venda.
  await ir(s, 'produto', { id: 'cordas-de-camara' });
  assert.equal(await s.page.$$eval('.col-principal .rotulo', (rs) => rs.some((r) => r.textContent === 'Versão atual')), false);
  assert.match(await texto(s, '.compra .nota'), /^Este produto está em pré-venda\. Previsão de lançamento: 15\/03\/2027\. A data é uma previsão\./);
});
