#!/bin/sh
# Builds a three-voice meeting from espeak-ng voices with sox and writes its reference turns.
# Usage: make_meeting.sh OUT_DIR [profile]   (profile "train" uses other sentences)
set -eu
out=$1
profile=${2:-meeting}
mkdir -p "$out"
cd "$out"
voice() {
  case $1 in
    A) echo "-v en-us -p 10 -s 150" ;;
    B) echo "-v en+f4 -p 95 -s 165" ;;
    C) echo "-v de+m7 -p 70 -s 145" ;;
  esac
}
if [ "$profile" = train ]; then
  turns="A:Numbers and letters come first in every careful list of things.
B:She sells sea shells by the sea shore on sunny days.
C:Wir fahren morgen frueh mit dem Zug nach Berlin und dann weiter."
else
  turns="A:Good morning everyone, let us begin with the quarterly figures for the northern region.
B:Thank you. The numbers look better than we expected after the summer months.
C:Ich habe eine Frage zu den Kosten fuer das neue Projekt im Herbst.
A:That is a fair point, we should look at the budget again next week.
B:I can prepare a short summary and send it to all of you tomorrow.
C:Sehr gut, dann sprechen wir am Montag noch einmal darueber.
A:Perfect. Let us close the meeting here and thank you all for coming."
fi
rm -f part_*.wav reference.txt
i=0
t=0
echo "$turns" | while IFS=: read -r who text; do
  i=$((i + 1))
  # shellcheck disable=SC2046
  espeak-ng $(voice "$who") -w raw.wav "$text"
  sox raw.wav -r 16000 -c 1 -b 16 speech.wav silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse
  sox -n -r 16000 -c 1 -b 16 gap.wav trim 0 0.6
  d=$(soxi -D speech.wav)
  start=$(echo "$t + 0.6" | bc -l)
  end=$(echo "$start + $d" | bc -l)
  printf '%s %.3f %.3f\n' "$who" "$start" "$end" >> reference.txt
  sox gap.wav speech.wav "part_$(printf %02d $i).wav"
  t=$end
done
sox part_*.wav -r 16000 -c 1 -b 16 meeting.wav pad 0 1
rm -f part_*.wav raw.wav speech.wav gap.wav
