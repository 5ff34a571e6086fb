#!/usr/bin/python3
"""The desktop's default handler for https addresses and for folders during the
end-to-end run, registered through a .desktop file and mimeapps.list in the
run's XDG folders; the application reaches it through the system opener, as it
would reach a browser or a file manager.

    abridor_de_teste.py navegador <registro> <ca.pem> <url>
    abridor_de_teste.py pastas    <registro> <uri>

Each call appends one JSON line to <registro>. The browser pays a checkout
address ("/checkout#<token>") the way the store's checkout page does, by
fetching its payment address with the token, and records the answer's status.
"""
import json
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request


def registrar(registro, linha):
    with open(registro, "a", encoding="utf-8") as f:
        f.write(json.dumps(linha, ensure_ascii=False) + "\n")


def navegador(registro, ca, url):
    partes = urllib.parse.urlsplit(url)
    linha = {"tipo": "url", "url": url}
    if partes.path == "/checkout" and partes.fragment:
        pagar = urllib.parse.urlunsplit(
            (partes.scheme, partes.netloc, "/checkout/pagar",
             urllib.parse.urlencode({"token": partes.fragment}), ""))
        contexto = ssl.create_default_context(cafile=ca)
        try:
            with urllib.request.urlopen(pagar, context=contexto, timeout=30) as r:
                linha["pagamento"] = r.status
        except urllib.error.HTTPError as e:
            linha["pagamento"] = e.code
        except OSError as e:
            linha["pagamento"] = str(e)
    registrar(registro, linha)


def main():
    modo = sys.argv[1]
    if modo == "navegador" and len(sys.argv) == 5:
        navegador(sys.argv[2], sys.argv[3], sys.argv[4])
    elif modo == "pastas" and len(sys.argv) == 4:
        registrar(sys.argv[2], {"tipo": "pasta", "uri": sys.argv[3]})
    else:
        sys.exit("uso: abridor_de_teste.py navegador <registro> <ca.pem> <url> | pastas <registro> <uri>")


if __name__ == "__main__":
    main()
