'use strict';
// A tela do pedido: número, título, os quatro passos e a chamada de cada
// estado, e o checkout.

const test = require('node:test');
const assert = require('node:assert/strict');
const { abrir, ate, ir, texto, textos, avisos, plano } = require('./util');
const { falha } = require('../apoio/hub');
const dados = require('../apoio/dados');

const PRE_VENDA = { pre_venda: true, conteudo_disponivel: false, data_prevista: '2027-03-15' };

async function lerPedido(s) {
  return s.page.evaluate(() => {
    const t = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
    const passos = [...document.querySelectorAll('.trilha .passo')];
    const botao = document.querySelector('.chamada .botao');
    return {
      titulo: t(document.querySelector('.estreito h1')),
      passos: passos.map((p) => t(p.querySelector('.passo-nome'))),
      feitas: passos.filter((p) => p.classList.contains('feita')).length,
      atual: passos.findIndex((p) => p.classList.contains('atual')),
      linha: (document.querySelector('.feito-ate') || { className: '' }).className,
      chamada: t(document.querySelector('.chamada strong')) || t(document.querySelector('.chamada .nota')),
      botao: botao ? [t(botao), botao.dataset.acao || `ir:${botao.dataset.ir}`] : null,
    };
  });
}

test('cada estado do pedido', async (t) => {
  const o = (extras) => dados.pedido(extras);
  const casos = [
    // nome, pedido, licenças a mais, título, terceiro passo, passo atual, chamada, botão
    ['link chegou', o({ provedor: 'manual' }), [], 'Falta só o pagamento', 'Liberação', 1, 'O link de pagamento chegou', ['Pagar agora', 'link']],
    ['mercado pago', o({}), [], 'Falta só o pagamento', 'Liberação', 1, 'Pagamento pelo Mercado Pago', ['Pagar ou acompanhar', 'checkout']],
    ['assinatura no mercado pago', o({ produto: 'eco-de-fita', nome: 'Eco de Fita', modalidade: 'assinatura' }), [], 'Falta só o pagamento', 'Liberação', 1, 'Assinatura pelo Mercado Pago', ['Pagar ou acompanhar', 'checkout']],
    ['pré-venda no mercado pago', o({ produto: 'cordas-de-camara', nome: 'Cordas de Câmara', lancamento: PRE_VENDA }), [], 'Falta só o pagamento', 'Lançamento', 1, 'Pagamento pelo Mercado Pago', ['Pagar ou acompanhar', 'checkout']],
    ['novo', o({ situacao: 'novo', provedor: 'manual' }), [], 'Pedido recebido', 'Liberação', 1, 'Estamos preparando o link de pagamento', ['Atualizar', 'recarregar']],
    ['liberado', o({ situacao: 'liberado' }), [], 'Tudo certo', 'Liberação', 3, 'O Órgão Clássico está na sua biblioteca', ['Ir para a biblioteca', 'ir:biblioteca']],
    ['reservado', o({ produto: 'cordas-de-camara', nome: 'Cordas de Câmara', situacao: 'liberado', lancamento: PRE_VENDA }), [], 'Compra reservada', 'Lançamento', 2, 'Pagamento confirmado · Aguardando lançamento', ['Acompanhar na biblioteca', 'ir:biblioteca']],
    ['base necessária', o({ produto: 'vitrine-jazz', nome: 'Vitrine Jazz', situacao: 'liberado', relacao: { tipo: 'extensao', produto_base: 'tornavex-vitrine', base_nome: 'Tornavex Vitrine' }, base_disponivel: false }), [], 'Pagamento confirmado · Produto base necessário', 'Produto base', 2, 'Este produto precisa de Tornavex Vitrine, já lançado, na sua biblioteca.', ['Ver Tornavex Vitrine', 'ir:produto']],
    ['extensão sem base ainda por pagar', o({ produto: 'vitrine-jazz', nome: 'Vitrine Jazz', provedor: 'manual' }), [], 'Produto base necessário', 'Produto base', 1, 'Este produto precisa de Tornavex Vitrine, já lançado, na sua biblioteca.', ['Ver Tornavex Vitrine', 'ir:produto']],
    ['extensão com a base', o({ produto: 'vitrine-jazz', nome: 'Vitrine Jazz', situacao: 'liberado' }), [dados.licenca('tornavex-vitrine')], 'Tudo certo', 'Liberação', 3, 'O Vitrine Jazz está na sua biblioteca', ['Ir para a biblioteca', 'ir:biblioteca']],
  ];
  const s = await abrir(t);
  for (const [nome, pedido, licencas, titulo, terceiro, atual, chamada, botao] of casos) {
    s.hub.responder('ver_pedido', pedido);
    s.hub.responder('biblioteca', { licencas, pedidos: [pedido] });
    await ir(s, 'pedido', { id: pedido.id });
    const lido = await lerPedido(s);
    assert.deepEqual(lido, {
      titulo,
      passos: ['Pedido feito', 'Pagamento', terceiro, 'Instalar'],
      feitas: atual,
      atual,
      linha: `feito-ate e${atual}`,
      chamada,
      botao,
    }, nome);
  }
});

test('número, valor, notas de baixo e pedido encerrado', async (t) => {
  const s = await abrir(t);
  await ir(s, 'pedido', { id: dados.PEDIDO_ID, produto: 'orgao-classico', nome: 'Órgão Clássico' });
  assert.equal(await texto(s, '.estreito .rotulo'), 'Pedido 3F2A9C10');
  assert.equal(await texto(s, '.rotulo .mono'), '3F2A9C10');
  assert.equal(plano(await texto(s, '.pedido-topo .valor')), 'R$ 297,00');
  assert.equal(await texto(s, '.topo .pilula'), 'Órgão Clássico');
  assert.equal(await s.page.getAttribute('.topo .pilula', 'data-id'), 'orgao-classico');
  assert.equal(
    await texto(s, '.pedido > .nota'),
    'Depois de pagar: assim que o pagamento for confirmado, o Órgão Clássico aparece em Minha biblioteca. De lá, é só instalar com um clique. Fale com a gente se precisar de ajuda.',
  );

  // ver_pedido falhou: vale a cópia da biblioteca.
  s.hub.responder('ver_pedido', falha('o servidor recusou o pedido'));
  await ir(s, 'pedido', { id: dados.PEDIDO_ID });
  assert.equal(await texto(s, '.estreito h1'), 'Falta só o pagamento');
  assert.equal(await texto(s, '.topo .pilula'), 'Minha biblioteca');

  const encerrados = [
    ['cancelado', dados.pedido({ situacao: 'cancelado' }), dados.biblioteca()],
    ['sumido', null, dados.bibliotecaVazia()],
  ];
  for (const [nome, pedido, biblioteca] of encerrados) {
    s.hub.responder('ver_pedido', pedido);
    s.hub.responder('biblioteca', biblioteca);
    await ir(s, 'pedido', { id: dados.PEDIDO_ID });
    assert.equal(await texto(s, '.estreito h1'), 'Pedido encerrado', nome);
    assert.equal(await texto(s, '.estreito .cartao .texto-14'), 'Este pedido foi cancelado. Se foi engano, fale com a gente ou faça um pedido novo na loja.', nome);
    assert.equal(await texto(s, '.estreito .cartao [data-ir="loja"]'), 'Ir para a loja');
  }
  await s.page.click('[data-acao="whatsapp"]');
  await s.hub.esperarChamada('abrir_link');
  assert.deepEqual(s.hub.chamadasDe('abrir_link'), [{ url: `https://wa.me/${dados.CONFIGURACOES.whatsapp}` }]);
});

test('pré-venda: nota de baixo com a previsão', async (t) => {
  const pedido = dados.pedido({ produto: 'cordas-de-camara', nome: 'Cordas de Câmara', lancamento: PRE_VENDA, provedor: 'manual' });
  const s = await abrir(t, { respostas: { ver_pedido: pedido, biblioteca: { licencas: [], pedidos: [pedido] } } });
  await ir(s, 'pedido', { id: pedido.id });
  assert.match(await texto(s, '.pedido > .nota'), /^Pré-venda: o pagamento reserva sua compra em Minha biblioteca\. Previsão de lançamento: 15\/03\/2027\. A data é uma previsão\./);
});

test('checkout: aviso de sucesso, sessão perdida e erro', async (t) => {
  const casos = [
    ['abre', null, 'pedido', ['Checkout aberto no navegador. A biblioteca será atualizada após a confirmação.']],
    ['sessão', falha('entre na sua conta'), 'entrar', ['Entre de novo na sua conta.']],
    ['recusado', falha('endereço de checkout inválido'), 'pedido', ['Endereço de checkout inválido.']],
  ];
  for (const [nome, pagar, tela, esperados] of casos) {
    await t.test(nome, async (t2) => {
      const s = await abrir(t2, { respostas: { pagar_pedido: pagar } });
      await ir(s, 'pedido', { id: dados.PEDIDO_ID });
      await s.page.click('[data-acao="checkout"]');
      await s.hub.esperarChamada('pagar_pedido');
      await ate(s, (t3) => E.tela === t3 && document.querySelectorAll('#avisos .aviso').length, tela);
      assert.deepEqual(s.hub.chamadasDe('pagar_pedido'), [{ pedido: dados.PEDIDO_ID }]);
      assert.deepEqual(await avisos(s), esperados);
    });
  }
});
