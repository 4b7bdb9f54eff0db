# Writes reproducible prose-like text of about `bytes` bytes to standard
# output: sentences of common words, wrapped at 72 columns, with blank lines
# between paragraphs. The generator is its own (Park-Miller), so every awk
# gives the same text for the same size.
#   awk -v bytes=67108864 -f prose.awk
function next_random() {
  seed = (seed * 16807) % 2147483647
  return seed
}
function pick(n) { return next_random() % n }
BEGIN {
  if (bytes == "") bytes = 64 * 1024 * 1024
  seed = 20240607
  n = split("the of and to a in is it you that he was for on are with as I his they " \
            "be at one have this from or had by hot word but what some we can out other " \
            "were all there when up use your how said an each she which do their time if " \
            "will way about many then them write would like so these her long make thing " \
            "see him two has look more day could go come did number sound no most people " \
            "my over know water than call first who may down side been now find any new " \
            "work part take get place made live where after back little only round man " \
            "year came show every good me give our under name very through just form " \
            "sentence great think say help low line differ turn cause much mean before " \
            "move right boy old too same tell does set three want air well also play " \
            "small end put home read hand port large spell add even land here must big " \
            "high such follow act why ask men change went light kind off need house " \
            "picture try us again animal point mother world near build self earth father", words, " ")
  written = 0
  line = ""
  while (written < bytes) {
    sentences = 2 + pick(6)
    for (s = 0; s < sentences; s++) {
      length_words = 4 + pick(14)
      for (w = 0; w < length_words; w++) {
        # Squaring skews the choice towards the front of the list, as in
        # real text a few words are far more frequent than the rest.
        r = pick(n)
        word = words[1 + int(r * r / n)]
        if (w == 0) word = toupper(substr(word, 1, 1)) substr(word, 2)
        if (w == length_words - 1) word = word (pick(8) == 0 ? "?" : ".")
        else if (pick(9) == 0) word = word ","
        if (line == "") line = word
        else if (length(line) + 1 + length(word) > 72) {
          print line
          written += length(line) + 1
          line = word
        } else line = line " " word
      }
    }
    print line
    print ""
    written += length(line) + 2
    line = ""
  }
}
