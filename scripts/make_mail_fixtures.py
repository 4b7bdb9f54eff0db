#!/usr/bin/env python3
"""Writes the mail fixtures of tests/mail: scrambled letters sent as mail
programs send them, made by Python's email package, and messages in which
no scrambled text stands.

    scripts/make_mail_fixtures.py <the built Veltrix> [<directory>]

The letters are scrambled by the program itself, so their decoys are drawn
afresh at every run: the fixtures are made once and committed, with this
script. fixtures.txt lists every message with what it must give: the letter
that unscrambles from it, or "none".
"""

import base64
import email.policy
import os
import subprocess
import sys
import tempfile
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

PASSWORD = "31415926"

LETTERS = {
    "ascii": (
        "Dear Ines,\n"
        "the seeds arrived today, thank you. I sowed the beans along the\n"
        "south fence and the peas by the shed; the rest waits for April.\n"
        "Write when the apple tree flowers.\n"
        "Yours, Tom\n"
    ),
    "accented": (
        "Chère Inès,\n"
        "les graines sont arrivées hier : merci ! Les fèves poussent déjà\n"
        "le long de la clôture, et le pommier de Günther a fleuri.\n"
        "À bientôt, François\n"
    ),
}

FROM = "Tom Reed <tom@example.org>"
TO = "Ines Vale <ines@example.net>"


def scramble(program, letter):
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "LETTER.TXT"), "wb") as f:
            f.write(letter.encode("utf-8"))
        subprocess.run([program, "-s", PASSWORD, "LETTER.TXT"], cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(scratch, "LETTER.SCR"), "rb") as f:
            return f.read()


def as_text(scrambled):
    """The scrambled file as text for a body: its bytes from 0x80 up stand
    for themselves in ISO 8859-1."""
    return scrambled.replace(b"\r\n", b"\n").decode("latin-1")


def headers(message, subject):
    message["From"] = FROM
    message["To"] = TO
    message["Subject"] = subject
    message["Date"] = "Sun, 20 Dec 2026 10:00:00 +0000"
    message["Message-ID"] = "<" + "".join(c if c.isalnum() else "." for c in subject) + "@example.org>"
    return message


def body_message(scrambled, cte):
    message = headers(EmailMessage(), "seeds in the body " + cte)
    message.set_content("Here it is:\n\n" + as_text(scrambled) + "\n-- \nTom\n",
                        charset="iso-8859-1", cte=cte)
    return message


def attachment_message(scrambled, cte, maintype="text", subtype="plain"):
    message = headers(EmailMessage(), "seeds attached " + cte)
    message.set_content("The letter is attached.\n-- \nTom\n")
    message.add_attachment(scrambled, maintype=maintype, subtype=subtype, cte=cte, filename="LETTER.SCR")
    return message


def alternative_message(scrambled):
    message = headers(EmailMessage(), "seeds as alternative")
    text = as_text(scrambled)
    message.set_content("Here it is:\n\n" + text, charset="iso-8859-1", cte="quoted-printable")
    message.add_alternative("<html><body><pre>" + text + "</pre></body></html>", subtype="html",
                            charset="iso-8859-1", cte="base64")
    return message


def nested_message(scrambled):
    outer = headers(MIMEMultipart("mixed"), "seeds nested")
    alternative = MIMEMultipart("alternative")
    alternative.attach(MIMEText("The letter is in the attachment.\n", "plain", "us-ascii"))
    related = MIMEMultipart("related")
    related.attach(MIMEText("<p>The letter is in the attachment.</p>", "html", "us-ascii"))
    alternative.attach(related)
    outer.attach(alternative)
    inner = MIMEMultipart("mixed")
    inner.attach(MIMEText("A note before it.\n", "plain", "us-ascii"))
    part = MIMEApplication(scrambled, "octet-stream")
    part.add_header("Content-Disposition", "attachment", filename="LETTER.SCR")
    inner.attach(part)
    outer.attach(inner)
    return outer


def quoted_message(scrambled, prefix, cte):
    """A reply that quotes the letter, every line behind `prefix`."""
    message = headers(EmailMessage(), "Re: seeds " + prefix.replace(" ", "_"))
    lines = ["On Sunday Tom wrote:"] + [prefix + line for line in as_text(scrambled).split("\n")[:-1]]
    message.set_content("Thanks, it came through.\n\n" + "\n".join(lines) + "\n", charset="iso-8859-1", cte=cte)
    return message


def no_text_message():
    message = headers(EmailMessage(), "no letter")
    message.set_content("The letter follows in my next mail; the marker line\n"
                        "-=Quorvanel ][=- must stand on a line of its own.\n")
    return message


def soft_break_message():
    """The marker's text behind other words, on a line so long that the
    quoted-printable soft breaks put it on physical lines of its own."""
    message = headers(EmailMessage(), "marker behind words")
    line = "The scrambled text starts at the marker line -=Quorvanel ][=- and ends at the next one."
    message.set_content(line + "\n" + "x" * 60 + " -=Quorvanel ][=- " + "y" * 60 + "\n",
                        charset="iso-8859-1", cte="quoted-printable")
    raw = message.as_bytes()
    # Written by hand, as a careless encoder might break the lines: soft
    # breaks right before and inside the marker's text.
    return raw + (b"Words before the marker =\n-=3DQuorvanel ][=3D-=\n and words after it.\n"
                  b"-=3DQuorvanel =\n][=3D- and more words.\n")


def junk_messages(scrambled):
    text = scrambled.replace(b"\r\n", b"\n")
    no_boundary = (b"From: tom@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed\n\n"
                   b"--\nContent-Transfer-Encoding: base64\n\n" + base64.b64encode(text) + b"\n--\n")
    encoded = base64.b64encode(text).decode("ascii")
    # The base64 of a scrambled text with its alphabet broken: '*' for every
    # 'Q', which the decoder skips, so every byte after the first falls out
    # of place.
    broken = encoded.replace("Q", "*")
    bad_base64 = ("From: tom@example.org\nMIME-Version: 1.0\nContent-Type: text/plain\n"
                  "Content-Transfer-Encoding: base64\n\n"
                  + "\n".join(broken[i:i + 76] for i in range(0, len(broken), 76)) + "\n").encode("ascii")
    unclosed = (b"From: tom@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
                b"--b1\nContent-Type: multipart/alternative; boundary=\"b2\"\n\n--b2\n"
                b"Content-Transfer-Encoding: quoted-printable\n\n=2D=3DQuorvanel =\n\n")
    return {"junk-no-boundary": no_boundary, "junk-bad-base64": bad_base64, "junk-unclosed": unclosed}


def main():
    program = os.path.abspath(sys.argv[1])
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "tests", "mail")
    os.makedirs(out, exist_ok=True)
    lf = email.policy.default
    crlf = email.policy.SMTP
    made = []  # (name, bytes, letter or "none")

    for name, letter in LETTERS.items():
        with open(os.path.join(out, name + ".txt"), "wb") as f:
            f.write(letter.encode("utf-8"))
        scrambled = scramble(program, letter)
        with open(os.path.join(out, name + ".SCR"), "wb") as f:
            f.write(scrambled)
        shapes = {}
        for cte in (["7bit"] if name == "ascii" else []) + ["8bit", "quoted-printable", "base64"]:
            shapes["body-" + cte] = body_message(scrambled, cte)
        for cte in (["7bit"] if name == "ascii" else []) + ["8bit", "quoted-printable", "base64"]:
            shapes["attached-" + cte] = attachment_message(scrambled, cte)
        shapes["attached-octet-stream"] = attachment_message(scrambled, "base64", "application", "octet-stream")
        shapes["alternative"] = alternative_message(scrambled)
        shapes["nested"] = nested_message(scrambled)
        quote_cte = "7bit" if name == "ascii" else "quoted-printable"
        shapes["quoted-1"] = quoted_message(scrambled, "> ", quote_cte)
        shapes["quoted-2"] = quoted_message(scrambled, ">> ", quote_cte)
        shapes["quoted-2-spaced"] = quoted_message(scrambled, "> > ", quote_cte)
        for shape, message in shapes.items():
            made.append((f"{name}-{shape}", message.as_bytes(policy=lf), name))
        for shape in ("body-quoted-printable", "attached-base64", "nested", "quoted-2"):
            made.append((f"{name}-{shape}-crlf", shapes[shape].as_bytes(policy=crlf), name))

    scrambled = scramble(program, LETTERS["ascii"])
    made.append(("none-plain-mail", no_text_message().as_bytes(policy=lf), "none"))
    made.append(("none-soft-break", soft_break_message(), "none"))
    for name, raw in junk_messages(scrambled).items():
        made.append((f"none-{name}", raw, "none"))

    with open(os.path.join(out, "fixtures.txt"), "w") as listing:
        listing.write("# message  letter it gives (none: the marker message)\n")
        for name, raw, letter in made:
            with open(os.path.join(out, name + ".eml"), "wb") as f:
                f.write(raw)
            listing.write(f"{name}.eml {letter}\n")


if __name__ == "__main__":
    main()
