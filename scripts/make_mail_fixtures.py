#!/usr/bin/env python3
"""Writes the mail fixtures of tests/mail: scrambled letters sent as mail
programs send them, made by Python's email package, and messages in which
no scrambled text stands.

    scripts/make_mail_fixtures.py <the built Veltrix> [<directory>]

The letters are scrambled by the program itself, so their decoys are drawn
afresh at every run: the fixtures are made once and committed, with this
script. A letter's .SCR already in the directory is used as it is, so the
messages made from it before stay valid. fixtures.txt lists every message
with what it must give: the letter that unscrambles from it, or "none";
mailboxes.txt lists each saved mailbox (letters scrambled under their own
passwords, sent into it with s-nail) with each password and the letter it
opens.

Some shapes come from real mail software where it is installed: s-nail
(a Latin-1 letter turned into UTF-8 on its way, as s-nail sends it), GNU
Mailutils' mail (a reply quoting the letter with its ~m escape), mutt (a
forward as attachment), both typed on a pseudo-terminal, and libmime (format=flowed with its space-stuffing,
installed for the run with npm); the rest from Python's email package,
with what the way does written out here (the copies web mail gives, the
re-wrapping, a compose window's code page). The changed-*.eml messages
hold a text changed beyond what reading it undoes; the program's tests
name them with what they must tell.

Needs python3; s-nail, GNU Mailutils' mail, node and npm where present.
"""

import base64
import email.policy
import html
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

PASSWORD = "31415926"
SECOND_PASSWORD = "27182818"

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

# A longer letter, worded so that under PASSWORD one line of its scrambled
# text begins with '>' (found by trying a few wordings of its postscript):
# the line a format=flowed sender puts a blank before.
LONG_LETTER = (
    "Dear Ines,\n"
    "thank you for the long letter and for the seeds, which came on Tuesday\n"
    "in good order. The weather has turned at last: two dry weeks, and the\n"
    "soil by the south fence is warm enough to work. I sowed the broad beans\n"
    "there on Saturday, three rows of them, and the peas went in by the shed\n"
    "where the wall keeps the wind off. The onion sets wait in the cellar\n"
    "until the frost is really over; old Mr Hale says not before the tenth.\n"
    "\n"
    "The apple tree you asked about has buds, though not many. I pruned it\n"
    "too hard last winter, I think. The pear beside it looks better than it\n"
    "has in years. If the blossom comes I will send you a photograph.\n"
    "\n"
    "Your brother's visit was a joy. He mended the gate and then, of course,\n"
    "stayed for three dinners. He sends his love and says the bicycle is\n"
    "yours again whenever you want it.\n"
    "\n"
    "Write when you can, and tell me how the new job goes.\n"
    "Yours, Tom\n"
    "P.S. The seed swap in the village hall is on January 10, from 10 to 1; the\n"
    "bus leaves at 11.15 from the church, the 112 or the 121.\n"
)

FROM = "Tom Reed <tom@example.org>"
TO = "Ines Vale <ines@example.net>"


def scramble(program, letter, password=PASSWORD):
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "LETTER.TXT"), "wb") as f:
            f.write(letter.encode("utf-8"))
        subprocess.run([program, "-s", password, "LETTER.TXT"], cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(scratch, "LETTER.SCR"), "rb") as f:
            return f.read()


def scrambled_letter(program, out, name, letter, password=PASSWORD):
    """The letter's scrambled file: the one in `out` if there is one, or a
    new one. Under another password than PASSWORD it is NAME-PASSWORD.SCR,
    beside the letter's NAME.txt."""
    scr_name = name if password == PASSWORD else f"{name}-{password}"
    path = os.path.join(out, scr_name + ".SCR")
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read(), letter
    scrambled = scramble(program, letter, password)
    with open(os.path.join(out, name + ".txt"), "wb") as f:
        f.write(letter.encode("utf-8"))
    with open(path, "wb") as f:
        f.write(scrambled)
    return scrambled, letter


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


def html_message(scrambled, shape):
    """An HTML-only mail: the text in <pre>, or its lines joined by <br> or
    put in <div>s, its characters escaped."""
    message = headers(EmailMessage(), "seeds in html " + shape)
    lines = as_text(scrambled).split("\n")[:-1]
    escaped = [html.escape(line, quote=False) for line in lines]
    if shape == "pre":
        body = "<pre>" + "\n".join(escaped) + "\n</pre>"
    elif shape == "br":
        body = "<p>" + "<br>".join(escaped) + "</p>"
    else:
        body = "".join("<div>" + line + "</div>\n" for line in escaped)
    page = ("<html><head><title>seeds</title><style>pre { color: #333; }</style></head>"
            "<body><p>Here it is:</p>\n" + body + "\n<p>Tom</p></body></html>\n")
    message.set_content(page, subtype="html", charset="iso-8859-1", cte="quoted-printable")
    return message


def forward_message(inner, cte):
    """A forward as attachment: the whole message inside a message/rfc822
    part, its own body `cte`."""
    message = headers(EmailMessage(), "Fwd: seeds " + cte)
    message.set_content("Forwarding Tom's letter.\n")
    message.add_attachment(inner)
    return message


def web_copy_message(scrambled, shape):
    """A text copied out of a web mail page into a plain mail: a no-break
    space in the marker lines (UTF-8), every line indented, a blank at each
    line's end, or an empty line after every line."""
    message = headers(EmailMessage(), "seeds copied " + shape)
    lines = as_text(scrambled).split("\n")[:-1]
    if shape == "nbsp":
        lines = [line.replace("-=Quorvanel ][=-", "-=Quorvanel\u00a0][=-") for line in lines]
    elif shape == "indent":
        lines = ["    " + line for line in lines]
    elif shape == "trailing-blank":
        lines = [line + " " for line in lines]
    elif shape == "empty-lines":
        lines = [part for line in lines for part in (line, "")]
    message.set_content("Here it is:\n\n" + "\n".join(lines) + "\n\nTom\n", charset="utf-8", cte="8bit")
    return message


def utf8_message(scrambled):
    """The Latin-1 bytes of a scrambled text turned into UTF-8, as a compose
    window or a mail program's conversion turns them."""
    message = headers(EmailMessage(), "seeds in utf-8")
    message.set_content("Here it is:\n\n" + as_text(scrambled), charset="utf-8", cte="quoted-printable")
    return message


def snail_message(scrambled):
    """The Latin-1 scrambled text as the body of a mail that s-nail sends in
    UTF-8, or None where s-nail is not installed."""
    if not shutil.which("s-nail"):
        return None
    with tempfile.TemporaryDirectory() as scratch:
        saved = os.path.join(scratch, "sent.eml")
        mta = os.path.join(scratch, "mta")
        with open(mta, "w") as f:
            f.write('#!/bin/sh\ncat > "$SAVE_TO"\n')
        os.chmod(mta, 0o755)
        body = b"Here it is:\n\n" + scrambled.replace(b"\r\n", b"\n")
        env = dict(os.environ, SAVE_TO=saved, LC_ALL="C")
        subprocess.run(["s-nail", "-:/", "-S", "ttycharset=iso-8859-1", "-S", "sendcharsets=utf-8", "-S",
                        "mta=" + mta, "-r", "tom@example.org", "-s", "seeds from s-nail", "ines@example.net"],
                       input=body, env=env, check=True)
        with open(saved, "rb") as f:
            return f.read()


LIBMIME = "libmime@5.6.4"


def flowed_text(text):
    """`text` as RFC 3676 format=flowed, written by libmime's encodeFlowed
    (the MIME library of the Nodemailer project, installed for the run with
    npm): a blank before every line that begins with a blank, '>' or "From"
    (in any case), as Thunderbird's composer stuffs them. Mutt and alpine,
    the mail programs installed here that send format=flowed, leave a line
    that begins with '>' as it is, taking it for a quote. Where node or npm
    is missing the same rule is applied here (the lines are all shorter
    than the 76 at which encodeFlowed would fold)."""
    if shutil.which("node") and shutil.which("npm"):
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run(["npm", "install", "--prefix", scratch, "--no-save", "--no-audit", "--no-fund", LIBMIME],
                           check=True, stdout=subprocess.DEVNULL)
            script = "process.stdout.write(require('libmime').encodeFlowed(require('fs').readFileSync(0, 'latin1')))"
            env = dict(os.environ, NODE_PATH=os.path.join(scratch, "node_modules"))
            flowed = subprocess.run(["node", "-e", script], input=text.encode("latin-1"), env=env, check=True,
                                    capture_output=True).stdout
            return flowed.decode("latin-1").replace("\r\n", "\n")
    stuffed = (" " + line if line.startswith((" ", ">")) or line[:4].lower() == "from" else line
               for line in text.split("\n"))
    return "\n".join(stuffed)


def flowed_message(scrambled):
    """A plain text mail in format=flowed, as Thunderbird, Apple Mail and
    K-9 send one: every scrambled line that begins with '>' behind a
    blank."""
    message = headers(EmailMessage(), "seeds flowed")
    body = flowed_text("Here it is:\n\n" + as_text(scrambled) + "\n-- \nTom\n")
    if "\n >" not in body:
        sys.exit("no scrambled line of the flowed letter begins with '>'")
    message.set_content(body, charset="utf-8", cte="7bit", params={"format": "flowed"})
    return message


def compose_window_message(scrambled, codepage):
    """The bytes of a scrambled text from 0x80 up read in a Windows code
    page and sent in UTF-8, as a compose window on Windows turns them: in
    cp1252 0x80 is U+20AC, and the five bytes it leaves undefined stand for
    themselves; in cp1251 they are Cyrillic letters, which no byte stands
    for."""
    def character(byte):
        try:
            return bytes([byte]).decode(codepage)
        except UnicodeDecodeError:
            return chr(byte)

    text = "".join(character(byte) for byte in scrambled.replace(b"\r\n", b"\n"))
    message = headers(EmailMessage(), "seeds from windows " + codepage)
    message.set_content("Here it is:\n\n" + text, charset="utf-8", cte="8bit")
    return message


def rewrapped(scrambled, width, joined):
    """The scrambled text as a web mail gives it back re-wrapped at `width`
    columns: every line longer than that broken after its width-th byte (as
    fold -w does), or, `joined`, the lines between its marker lines run
    together and broken every `width` bytes."""
    lines = as_text(scrambled).split("\n")[:-1]
    if joined:
        body = "".join(lines[1:-1])
        return [lines[0]] + [body[i:i + width] for i in range(0, len(body), width)] + [lines[-1]]
    return [line[i:i + width] for line in lines for i in range(0, len(line), width)]


def rewrapped_message(scrambled, width, joined, html_copy):
    """A mail whose plain text a web mail re-wrapped; with `html_copy`, sent
    as multipart/alternative with an HTML part after it that holds the text
    unchanged in <pre>."""
    shape = f"{width}" + (" joined" if joined else "") + (" with html" if html_copy else "")
    message = headers(EmailMessage(), "seeds rewrapped " + shape)
    message.set_content("Here it is:\n\n" + "\n".join(rewrapped(scrambled, width, joined)) + "\n\nTom\n",
                        charset="iso-8859-1", cte="7bit")
    if html_copy:
        escaped = html.escape(as_text(scrambled), quote=False)
        message.add_alternative("<html><body><p>Here it is:</p><pre>" + escaped + "</pre><p>Tom</p></body></html>\n",
                                subtype="html", charset="iso-8859-1", cte="quoted-printable")
    return message


def on_terminal(command, env, steps):
    """Runs `command` on a pseudo-terminal and types each (keys, what to
    wait for first) of `steps` as a user answers the program's prompts."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(command[0], command, env)
    seen = b""
    try:
        for keys, prompt in steps:
            while prompt not in seen:
                ready, _, _ = select.select([fd], [], [], 10)
                if not ready:
                    sys.exit(f"{command[0]} did not show {prompt!r}")
                seen += os.read(fd, 4096)
            seen = b""
            os.write(fd, keys)
        while True:
            ready, _, _ = select.select([fd], [], [], 10)
            if not ready or not os.read(fd, 4096):
                break
    except OSError:  # the program has ended and closed its terminal
        pass
    os.waitpid(pid, 0)


def mailutils_reply(original):
    """A reply written with GNU Mailutils' mail to the message `original` in
    a local mailbox, the letter put in with the ~m escape, which quotes
    every line behind a tab (its default indentprefix). mail reads its
    escapes only from a terminal, so it is typed on one; its Date header is
    the time of the run. None where GNU Mailutils' mail is not installed."""
    if not shutil.which("mail") or b"GNU Mailutils" not in subprocess.run(["mail", "--version"],
                                                                           capture_output=True).stdout:
        return None
    with tempfile.TemporaryDirectory() as scratch:
        inbox, saved, mta = (os.path.join(scratch, name) for name in ("inbox", "sent.eml", "mta"))
        with open(inbox, "wb") as f:
            f.write(b"From tom@example.org Sun Dec 20 10:00:00 2026\n" + original + b"\n")
        with open(mta, "w") as f:
            f.write('#!/bin/sh\ncat > "$SAVE_TO"\n')
        os.chmod(mta, 0o755)
        env = dict(os.environ, HOME=scratch, SAVE_TO=saved, LC_ALL="C", TERM="dumb")
        command = ["mail", "-N", "-E", "set sendmail=sendmail://" + mta, "-f", inbox]
        on_terminal(command, env, [(b"reply 1\r", b"?"), (b"Thanks, it came through.\r", b"Subject"),
                                   (b"~m 1\r", b"\n"), (b"\x04", b"(continue)"), (b"quit\r", b"?")])
        with open(saved, "rb") as f:
            return f.read()


def mutt_forward(original):
    """The message `original` in a local mailbox forwarded with mutt as an
    attachment (mime_forward: a message/rfc822 part, the message as it
    came), typed on a pseudo-terminal: f, the address, the subject mutt
    offers, a note from the editor, y. Its date, message id and boundary
    are the run's own. None where mutt is not installed."""
    if not shutil.which("mutt"):
        return None
    with tempfile.TemporaryDirectory() as scratch:
        inbox, saved, mta, note = (os.path.join(scratch, name) for name in ("inbox", "sent.eml", "mta", "note"))
        with open(inbox, "wb") as f:
            f.write(b"From tom@example.org Sun Dec 20 10:00:00 2026\n" + original + b"\n")
        with open(mta, "w") as f:
            f.write('#!/bin/sh\ncat > "$SAVE_TO"\n')
        with open(note, "w") as f:
            f.write('#!/bin/sh\nprintf "Forwarding Tom\'s letter.\\n" > "$1"\n')
        for script in (mta, note):
            os.chmod(script, 0o755)
        settings = [f'set sendmail="{mta}"', f'set editor="{note}"', f'set folder="{scratch}"', "set mime_forward=yes",
                    'set from="ines@example.net"', 'set realname="Ines Vale"', "set use_from=yes", 'set record=""',
                    "set move=no", 'set charset="iso-8859-1"']
        with open(os.path.join(scratch, "muttrc"), "w") as f:
            f.write("\n".join(settings) + "\n")
        env = dict(os.environ, HOME=scratch, SAVE_TO=saved, LC_ALL="C", TERM="vt100", COLUMNS="80", LINES="24")
        command = ["mutt", "-n", "-F", os.path.join(scratch, "muttrc"), "-f", inbox]
        on_terminal(command, env, [(b"f", b"q:Quit"), (b"tom@example.org\r", b"To: "), (b"\r", b"Subject: "),
                                   (b"y", b"y:Send"), (b"q", b"Mail sent")])
        with open(saved, "rb") as f:
            return f.read()


def snail_mailbox(letters):
    """A saved mailbox: each (scrambled text, subject, encoding) in `letters`
    sent with s-nail to a file name, to which s-nail appends the message in
    mbox form (a "From " line before it), as a user keeps mail in a local
    mailbox; `encoding` is s-nail's mime-encoding, or None for what it
    chooses itself (7bit for an ASCII body). SOURCE_DATE_EPOCH makes s-nail
    write the same dates and message ids at every run. None where s-nail is
    not installed."""
    if not shutil.which("s-nail"):
        return None
    with tempfile.TemporaryDirectory() as scratch:
        box = os.path.join(scratch, "saved.mbox")
        for minute, (scrambled, subject, encoding) in enumerate(letters):
            body = b"Here it is:\n\n" + scrambled.replace(b"\r\n", b"\n") + b"\n-- \nTom\n"
            env = dict(os.environ, LC_ALL="C", SOURCE_DATE_EPOCH=str(1797760800 + 60 * minute))
            settings = ["-S", "nosave", "-S", "expandaddr", "-S", "ttycharset=iso-8859-1", "-S",
                        "sendcharsets=iso-8859-1"] + (["-S", "mime-encoding=" + encoding] if encoding else [])
            subprocess.run(["s-nail", "-:/"] + settings + ["-r", "tom@example.org", "-s", subject, box], input=body,
                           env=env, check=True)
        with open(box, "rb") as f:
            return f.read()


def rfc2231_message(scrambled):
    """An attachment whose multipart boundary is written in RFC 2231
    sections, as some mail programs write long parameters."""
    message = attachment_message(scrambled, "base64")
    raw = message.as_bytes(policy=email.policy.default)
    boundary = message.get_boundary().encode("ascii")
    head = b'boundary="' + boundary + b'"'
    split = len(boundary) // 2
    sections = (b"boundary*0=\"" + boundary[:split] + b"\"; boundary*1*=" +
                b"".join(b"%%%02X" % c for c in boundary[split:]))
    return raw.replace(head, sections, 1)


def deep_forward_message(scrambled):
    """The letter forwarded inside 65 nested forwards: past the depth a
    reader opens, so no text is found in it."""
    message = body_message(scrambled, "base64")
    for _ in range(65):
        outer = headers(EmailMessage(), "Fwd: deep")
        outer.set_content(message)
        message = outer
    return message


def no_text_html_message():
    message = headers(EmailMessage(), "no letter in html")
    message.set_content("<html><body><p>The marker line -=Quorvanel ][=- opens a scrambled text.</p>"
                        "<!--\n-=Quorvanel ][=-\n--></body></html>\n", subtype="html", cte="base64")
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
        scrambled, letter = scrambled_letter(program, out, name, letter)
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

        more = {}
        for shape in ("pre", "br", "div"):
            more["html-" + shape] = html_message(scrambled, shape)
        for cte in ("quoted-printable", "base64"):
            more["forward-" + cte] = forward_message(body_message(scrambled, cte), cte)
        more["quoted-tab"] = quoted_message(scrambled, "\t", quote_cte)
        more["quoted-pipe"] = quoted_message(scrambled, "| ", quote_cte)
        for shape in ("nbsp", "indent", "trailing-blank", "empty-lines"):
            more["copied-" + shape] = web_copy_message(scrambled, shape)
        for shape, message in more.items():
            made.append((f"{name}-{shape}", message.as_bytes(policy=lf), name))
        made.append((f"{name}-rfc2231", rfc2231_message(scrambled), name))
        reply = mailutils_reply(shapes["body-8bit"].as_bytes(policy=lf))
        if reply:
            made.append((f"{name}-quoted-tab-mailutils", reply, name))
        for cte in ("quoted-printable", "base64"):
            forward = mutt_forward(shapes["body-" + cte].as_bytes(policy=lf))
            if forward:
                made.append((f"{name}-forward-{cte}-mutt", forward, name))
        if name == "accented":
            made.append(("accented-utf-8", utf8_message(scrambled).as_bytes(policy=lf), name))
            snail = snail_message(scrambled)
            if snail:
                made.append(("accented-s-nail", snail, name))
            made.append(("accented-windows-1252", compose_window_message(scrambled, "cp1252").as_bytes(policy=lf),
                         name))
            cyrillic = compose_window_message(scrambled, "cp1251").as_bytes(policy=lf)

    scrambled, _ = scrambled_letter(program, out, "long", LONG_LETTER)
    made.append(("long-format-flowed", flowed_message(scrambled).as_bytes(policy=lf), "long"))

    # Two letters in one saved mailbox, each scrambled under its own
    # password: mailboxes.txt names the letter each password gives.
    boxes = []
    ascii_scrambled, _ = scrambled_letter(program, out, "ascii", LETTERS["ascii"])
    accented_second, _ = scrambled_letter(program, out, "accented", LETTERS["accented"], SECOND_PASSWORD)
    long_second, _ = scrambled_letter(program, out, "long", LONG_LETTER, SECOND_PASSWORD)
    for name, second, second_name, encoding in (("two-letters-7bit-quoted-printable", accented_second, "accented",
                                                 "quoted-printable"),
                                                ("two-letters-7bit-7bit", long_second, "long", None)):
        box = snail_mailbox([(ascii_scrambled, "seeds", None), (second, "more seeds", encoding)])
        if box:
            with open(os.path.join(out, name + ".mbox"), "wb") as f:
                f.write(box)
            boxes += [(name, PASSWORD, "ascii"), (name, SECOND_PASSWORD, second_name)]
    with open(os.path.join(out, "mailboxes.txt"), "w") as listing:
        listing.write("# mailbox  password  letter it gives\n")
        for name, password, letter in boxes:
            listing.write(f"{name}.mbox {password} {letter}\n")

    # A text changed on the way next to an unchanged copy of it later in the
    # same message: the unchanged copy is the one read.
    scrambled, _ = scrambled_letter(program, out, "ascii", LETTERS["ascii"])
    for width, joined in ((50, False), (72, True)):
        shape = f"{width}" + ("-joined" if joined else "")
        made.append((f"ascii-rewrapped-{shape}-with-html",
                     rewrapped_message(scrambled, width, joined, True).as_bytes(policy=lf), "ascii"))

    # A text changed on the way that no reading gives back: refused as
    # before (the program's tests name these and what they tell).
    scrambled, _ = scrambled_letter(program, out, "ascii", LETTERS["ascii"])
    changed = {"changed-utf-8-from-windows-1251": cyrillic}
    for width, joined in ((50, False), (72, True)):
        shape = f"{width}" + ("-joined" if joined else "")
        changed[f"changed-rewrapped-{shape}"] = rewrapped_message(scrambled, width, joined, False).as_bytes(policy=lf)
    for name, raw in changed.items():
        with open(os.path.join(out, name + ".eml"), "wb") as f:
            f.write(raw)


    scrambled = scramble(program, LETTERS["ascii"])
    made.append(("none-plain-mail", no_text_message().as_bytes(policy=lf), "none"))
    made.append(("none-soft-break", soft_break_message(), "none"))
    for name, raw in junk_messages(scrambled).items():
        made.append((f"none-{name}", raw, "none"))
    made.append(("none-html", no_text_html_message().as_bytes(policy=lf), "none"))
    made.append(("none-deep-forward", deep_forward_message(scrambled).as_bytes(policy=lf), "none"))

    with open(os.path.join(out, "fixtures.txt"), "w") as listing:
        listing.write("# message  letter it gives (none: the marker message)\n")
        for name, raw, letter in made:
            with open(os.path.join(out, name + ".eml"), "wb") as f:
                f.write(raw)
            listing.write(f"{name}.eml {letter}\n")


if __name__ == "__main__":
    main()
