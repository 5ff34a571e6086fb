'use strict';
// Regras que todas as telas usam: frases de erro, formatação, regras de
// produto, figuras, preços, avisos da biblioteca, busca, confirmação em dois
// cliques, botão ocupado e os cliques que a página não trata.

const test = require('node:test');
const assert = require('node:assert/strict');
const { abrir, ate, ir, texto, avisos, plano } = require('./util');
const { falha, adiado } = require('../apoio/hub');
const dados = require('../apoio/dados');

// Roda `nome(...args)` do script da página para cada linha da tabela.
async function tabela(s, nome, casos) {
  const obtidos = await s.page.evaluate(
    ([n, cs]) => cs.map(([args]) => window.eval(n)(...args)),
    [nome, casos],
  );
  casos.forEach(([args, esperado, porque], i) => {
    assert.deepEqual(plano(obtidos[i]), esperado, `${nome}(${JSON.stringify(args)}): ${porque}`);
  });
}

test('frases de erro, formatação e regras de produto', async (t) => {
  const s = await abrir(t);

  await tabela(s, 'frase', [
    [[null], 'Algo deu errado.', 'nulo'],
    [[''], 'Algo deu errado.', 'texto vazio'],
    [['   '], 'Algo deu errado.', 'só espaços'],
    [['link inválido'], 'Link inválido.', 'maiúscula e ponto'],
    [['Feche o app antes de desinstalar.'], 'Feche o app antes de desinstalar.', 'já é frase'],
    [['pronto!'], 'Pronto!', 'termina em exclamação'],
    [['e agora?'], 'E agora?', 'termina em interrogação'],
    [[{ message: 'código inválido' }], 'Código inválido.', 'objeto de erro'],
    [[{ message: '' }], 'Algo deu errado.', 'erro sem mensagem'],
  ]);

  await tabela(s, 'dinheiro', [
    [[123450], 'R$ 1.234,50', 'milhar e centavos'],
    [[2990], 'R$ 29,90', 'menos de cem reais'],
    [[0], 'R$ 0,00', 'zero'],
  ]);

  await tabela(s, 'data', [
    [['2026-11-28T14:05:00Z'], '28/11/2026', 'data e hora'],
    [['2027-01-14T02:00:00Z'], '13/01/2027', 'data local, não a de UTC'],
    [['2027-01-14'], '14/01/2027', 'data sem hora é o próprio dia'],
    [['não é data'], '', 'inválida'],
    [[null], '', 'ausente'],
  ]);

  await tabela(s, 'tamanho', [
    [[0], '', 'zero'],
    [[undefined], '', 'ausente'],
    [[1], '1 KB', 'pelo menos 1 KB'],
    [[870400], '850 KB', 'quilobytes arredondados'],
    [[1048576], '1 MB', 'um mebibyte'],
    [[4404019], '4,2 MB', 'uma casa abaixo de 10 MB'],
    [[38797312], '37 MB', 'sem casa a partir de 10 MB'],
    [[1073741824], '1 GB', 'um gibibyte'],
    [[1610612736], '1,5 GB', 'uma casa em GB'],
  ]);

  await tabela(s, 'iniciais', [
    [['Marina Albuquerque Tavares'], 'MT', 'primeira e última palavra'],
    [['  ana  '], 'A', 'uma palavra'],
    [['élio  sá'], 'ÉS', 'acentos e espaços repetidos'],
    [[''], '?', 'vazio'],
    [[null], '?', 'ausente'],
  ]);

  const lanc = (data_prevista) => ({ lancamento: { pre_venda: true, conteudo_disponivel: false, data_prevista } });
  await tabela(s, 'dataPrevista', [
    [[lanc('2025-07-01')], '01/07/2025', 'reescrita por texto'],
    [[lanc('2025-7-1')], '', 'sem zeros'],
    [[lanc('2025-07-01T00:00:00Z')], '', 'data e hora'],
    [[{}], '', 'sem lançamento'],
  ]);
  await tabela(s, 'previsaoLancamento', [
    [[lanc('2025-07-01')], 'Previsão de lançamento: 01/07/2025.', 'com data'],
    [[lanc('2025-7-1')], 'Data de lançamento a confirmar.', 'data malformada'],
  ]);

  await tabela(s, 'aguardandoLancamento', [
    [[{ lancamento: { conteudo_disponivel: false } }], true, 'conteúdo indisponível'],
    [[{ lancamento: { pre_venda: true } }], true, 'pré-venda sem conteúdo'],
    [[{ lancamento: { pre_venda: true, conteudo_disponivel: true } }], false, 'pré-venda liberada'],
    [[{ lancamento: { pre_venda: false, data_prevista: '2020-01-01' } }], false, 'a data não libera nem prende'],
    [[{}], false, 'sem lançamento'],
  ]);

  const ext = (extras) => ({ produto: 'x', relacao: { tipo: 'extensao', produto_base: 'b' }, ...extras });
  await tabela(s, 'podeUsarProduto', [
    [[{ produto: 'x' }], true, 'entrada comum'],
    [[ext({ base_disponivel: true })], true, 'extensão com a base'],
    [[ext({})], false, 'extensão sem base_disponivel'],
    [[{ produto: 'x', lancamento: { conteudo_disponivel: false } }], false, 'aguardando lançamento'],
    [[null], false, 'sem entrada'],
  ]);
});

test('preços, opções de compra e figuras de cada produto', async (t) => {
  const s = await abrir(t);
  const venda = (v) => ({ id: 'p', nome: 'P', venda: v });
  const assinatura = { habilitada: true, modalidade: 'recorrente', assinatura_disponivel: true, checkout_disponivel: true, mensal_centavos: 2990, anual_centavos: 29900 };

  await tabela(s, 'preco', [
    [[venda(assinatura)], 'R$ 29,90/mês', 'assinatura mensal primeiro'],
    [[venda({ ...assinatura, mensal_centavos: undefined })], 'R$ 299,00/ano', 'só anual'],
    [[venda({ ...assinatura, assinatura_disponivel: false })], 'Em preparação', 'assinatura em preparação'],
    [[venda({ habilitada: true, avulso_centavos: 49700 })], 'R$ 497,00', 'avulso'],
    [[{ preco: 'Grátis' }], 'Grátis', 'texto do servidor'],
    [[{ preco: '' }], 'Preço a definir', 'nada'],
  ]);

  await tabela(s, 'opcoesDeCompra', [
    [[venda(assinatura)], [['assinatura:mensal', 'Assinatura mensal · R$ 29,90/mês'], ['assinatura:anual', 'Assinatura anual · R$ 299,00/ano']], 'só as assinaturas'],
    [[venda({ ...assinatura, modalidade: 'avulso', avulso_centavos: 9900, anual_centavos: 0 })], [['avulso', 'Compra avulsa · R$ 99,00'], ['assinatura:mensal', 'Assinatura mensal · R$ 29,90/mês']], 'avulso e mensal; anual zero fica fora'],
    [[venda({ habilitada: true, modalidade: 'avulso', avulso_centavos: 9900 })], [['avulso', 'Compra avulsa · R$ 99,00']], 'só avulso'],
  ]);

  const fotos = await s.page.evaluate(() => {
    const resumo = (v) => ({ capa: v.capa, fotos: v.fotos.map((f) => [f.src, f.legenda]) });
    return [
      resumo(vitrine({ id: 'a', nome: 'Órgão', capa: { id: 'c1' }, telas: [{ id: 't1', legenda: 'Drawbars' }, { id: 't2', legenda: '' }] })),
      resumo(vitrine({ id: 'b', nome: 'Reverb', telas: [{ id: 't3', legenda: 'Editor' }] })),
      resumo(vitrine({ id: 'c', nome: 'Nada', telas: [] })),
      resumo(vitrine({ id: 'tornavex-vitrine', nome: 'Vitrine', telas: [] })),
    ];
  });
  assert.deepEqual(fotos[0], {
    capa: 'imagem://localhost/c1',
    fotos: [['imagem://localhost/c1', 'Órgão'], ['imagem://localhost/t1', 'Drawbars'], ['imagem://localhost/t2', 'Órgão']],
  }, 'a capa primeiro, com o nome; tela sem legenda leva o nome');
  assert.deepEqual(fotos[1], { capa: 'imagem://localhost/t3', fotos: [['imagem://localhost/t3', 'Editor']] }, 'sem capa, a primeira tela é a capa');
  assert.deepEqual(fotos[2], { capa: undefined, fotos: [] }, 'sem figuras e sem vitrine embutida');
  assert.equal(fotos[3].capa, 'img/piano.jpg');
  assert.equal(fotos[3].fotos.length, 4, 'a vitrine embutida tem quatro fotos');
});

test('avisos da biblioteca entre duas respostas', async (t) => {
  const s = await abrir(t);
  const jazz = dados.licenca('vitrine-jazz', { base_disponivel: false });
  const cordas = dados.licenca('cordas-de-camara');
  const cordasLiberada = dados.licenca('cordas-de-camara', { lancamento: { pre_venda: true, conteudo_disponivel: true } });
  const reverb = dados.licenca('reverb-catedral');
  const antes = { licencas: [cordas, reverb], pedidos: [] };
  const agora = { licencas: [dados.licenca('eco-de-fita'), jazz, cordasLiberada, reverb, dados.licenca('orgao-classico', { lancamento: { conteudo_disponivel: false } })], pedidos: [] };
  const obtidos = await s.page.evaluate(([a, b]) => avisosBiblioteca(a, b), [antes, agora]);
  assert.deepEqual(obtidos, [
    'O Eco de Fita foi liberado e já está disponível na sua biblioteca.',
    'Vitrine Jazz está na sua biblioteca. Para usar esta extensão, você precisa de Tornavex Vitrine.',
    'O Cordas de Câmara foi liberado e já está disponível na sua biblioteca.',
    'Pagamento confirmado: sua compra de Órgão Clássico está reservada. Aguardando lançamento.',
  ]);
});

test('busca sem acentos e abas de filtro, sem comando nem redesenho', async (t) => {
  const s = await abrir(t);
  await ir(s, 'biblioteca');
  const chamadas = s.hub.chamadas.length;
  const visiveis = () => s.page.evaluate(() => [...document.querySelectorAll('#app [data-busca]:not(.oculto)')].map((el) => el.dataset.busca.split(' ')[0]));

  await s.page.fill('#busca', 'CLASSICO');
  assert.deepEqual(await visiveis(), ['Órgão', 'Órgão'], 'a extensão e o pedido aberto do Órgão Clássico');
  assert.equal(await s.page.isVisible('#sem-resultado'), false);

  await s.page.fill('#busca', 'nada disso');
  assert.deepEqual(await visiveis(), []);
  assert.equal(await texto(s, '#sem-resultado:not(.oculto)'), 'Nada por aqui.');

  await s.page.fill('#busca', '');
  await s.page.click('[data-acao="filtro"][data-valor="aguardando"]');
  assert.deepEqual(await visiveis(), ['Cordas', 'Órgão'], 'a pré-venda e o pedido aberto');
  assert.equal(await texto(s, '.abas .ativa'), 'Aguardando · 2');
  assert.equal(s.hub.chamadas.length, chamadas, 'filtrar não chama comando');
});

test('confirmação em dois cliques, com prazo de 4 segundos', async (t) => {
  const s = await abrir(t);
  await ir(s, 'computadores', { id: 'tornavex-vitrine' });
  const botao = '[data-acao="desinstalar_produto"]';
  assert.equal(await texto(s, botao), 'Desinstalar');

  await s.page.click(botao);
  assert.equal(await texto(s, botao), 'Confirmar: desinstalar');
  assert.equal(await s.page.getAttribute(botao, 'class'), 'botao vidro armado');
  await s.avancar(4000);
  assert.equal(await texto(s, botao), 'Desinstalar', 'o prazo passou');
  assert.equal(await s.page.$(`${botao}.armado`), null);
  assert.equal(s.hub.chamadasDe('desinstalar').length, 0);

  await s.page.click(botao);
  await s.avancar(3900);
  await s.page.click(botao);
  await s.hub.esperarChamada('desinstalar');
  assert.deepEqual(s.hub.chamadasDe('desinstalar'), [{ produto: 'tornavex-vitrine' }]);
  await ate(s, () => [...document.querySelectorAll('#avisos .aviso')].some((a) => a.textContent === 'Tornavex Vitrine desinstalado.'));
});

test('botão ocupado volta ao normal depois de uma falha', async (t) => {
  const pagar = adiado();
  const s = await abrir(t, { respostas: { pagar_pedido: pagar } });
  await ir(s, 'pedido', { id: dados.PEDIDO_ID });
  const botao = '[data-acao="checkout"]';
  const antes = await s.page.innerHTML(botao);

  await s.page.click(botao);
  await pagar.esperarChamada();
  assert.equal(await s.page.isDisabled(botao), true);
  assert.ok(await s.page.$(`${botao}.ocupado .girando`));
  // A vigia não redesenha com um botão ocupado.
  assert.equal(await s.page.evaluate(() => editando()), true);

  pagar.rejeitar('não deu para abrir o checkout no navegador; tente novamente');
  await ate(s, (b) => !document.querySelector(b).disabled, botao);
  assert.equal(await s.page.innerHTML(botao), antes);
  assert.equal(await s.page.$(`${botao}.ocupado`), null);
  assert.deepEqual(await avisos(s), ['Não deu para abrir o checkout no navegador; tente novamente.']);
  assert.equal(await s.page.getAttribute('#avisos .aviso', 'class'), 'aviso erro');
});

test('cliques que a página não trata e ida sem id', async (t) => {
  const s = await abrir(t);
  await ir(s, 'produto', { id: 'orgao-classico' });

  // Fora de #app (título, avisos) e em botão desativado nada acontece.
  await s.page.evaluate(() => {
    const b = document.createElement('button');
    b.id = 'intruso';
    b.dataset.acao = 'sair';
    b.textContent = 'sair';
    document.getElementById('avisos').appendChild(b);
    const d = document.createElement('button');
    d.id = 'desligado';
    d.dataset.acao = 'sair';
    d.disabled = true;
    document.querySelector('#app .conteudo').appendChild(d);
  });
  await s.page.dispatchEvent('#intruso', 'click');
  await s.page.dispatchEvent('#desligado', 'click');
  await s.page.click('#j-min');
  assert.equal(s.hub.chamadasDe('sair').length, 0);
  assert.equal(await s.page.evaluate(() => E.tela), 'produto');
  assert.deepEqual(s.hub.janela, ['minimizar']);

  // A pílula de volta tem data-id vazio: a loja abre sem argumento id.
  await s.page.click('.topo .pilula');
  await ate(s, () => E.tela === 'loja' && document.querySelector('.vitrine'));
  assert.deepEqual(await s.page.evaluate(() => E.args), {});
});

test('o menu de contexto só aparece em campos e em texto selecionado', async (t) => {
  const s = await abrir(t);
  await ir(s, 'conta');
  const cancelado = (sel) => s.page.evaluate((q) => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector(q).dispatchEvent(ev);
    return ev.defaultPrevented;
  }, sel);
  assert.equal(await cancelado('.display'), true);
  assert.equal(await cancelado('.campo input'), false);
  // Uma lista de escolha não é campo de texto: o menu da página não aparece.
  await s.page.evaluate(() => {
    const l = document.createElement('select');
    l.id = 'escolha';
    l.innerHTML = '<option>um</option>';
    document.querySelector('#app .conteudo').appendChild(l);
  });
  assert.equal(await cancelado('#escolha'), true);
  await s.page.evaluate(() => {
    const r = document.createRange();
    r.selectNodeContents(document.querySelector('.display'));
    getSelection().addRange(r);
  });
  assert.equal(await cancelado('.display'), false);
});

test('um erro da loja na tela vira caixa com "Tentar de novo"', async (t) => {
  const s = await abrir(t, { respostas: { produtos: falha('o servidor recusou o pedido') } });
  await ate(s, () => document.querySelector('#app .vazio [data-acao="recarregar"]'));
  assert.equal(await texto(s, '#app .conteudo .vazio'), 'Não deu para carregar: O servidor recusou o pedido.Tentar de novo');
  s.hub.responder('produtos', dados.produtos());
  await s.page.click('[data-acao="recarregar"]');
  await ate(s, () => document.querySelector('.vitrine .produto'));
});
