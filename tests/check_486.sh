#!/usr/bin/env bash
# Disassembles the code of the linked .COM as 16-bit code and fails on any
# mnemonic that is not in the integer instruction set of the 80486.
set -eu
elf=$1
allowed="aaa aad aam aas adc add and arpl bound bsf bsr bswap bt btc btr bts call
cbw cwde cwd cdq clc cld cli clts cmc cmp cmps cmpsb cmpsw cmpsd cmpxchg daa das dec div
enter hlt idiv imul in inc ins insb insw insd int int3 into invd invlpg iret iretw iretd
ja jae jb jbe jc jcxz jecxz je jz jg jge jl jle jna jnae jnb jnbe jnc jne jng jnge jnl jnle
jno jnp jns jnz jo jp jpe jpo js jmp lahf lar lds lea leave les lfs lgdt lgs lidt lldt lmsw
lock lods lodsb lodsw lodsd loop loope loopne loopz loopnz lsl lss ltr mov movs movsb movsw
movsd movsx movzx mul neg nop not or out outs outsb outsw outsd pop popa popaw popad popf
popfw popfd push pusha pushaw pushad pushf pushfw pushfd rcl rcr rep repe repne repz repnz
ret retw retd retf lret sahf sal sar sbb scas scasb scasw scasd seta setae setb setbe setc
sete setg setge setl setle setna setnae setnb setnbe setnc setne setng setnge setnl setnle
setno setnp setns setnz seto setp setpe setpo sets setz sgdt shl shld shr shrd sidt sldt
smsw stc std sti stos stosb stosw stosd str sub test verr verw wait fwait wbinvd xadd xchg
xlat xlatb xor data16 data32 addr16 addr32 cs ds es fs gs ss callw calld jmpw jmpd"
listing=$(objdump -d --no-show-raw-insn -M intel,i8086 -j .text "$elf")
count=$(printf '%s\n' "$listing" | grep -cE '^ +[0-9a-f]+:' || true)
[ "$count" -gt 100 ] || { echo "only $count instructions found: wrong section?"; exit 1; }
bad=$(printf '%s\n' "$listing" | awk -v allowed="$allowed" '
  BEGIN { n = split(allowed, a, /[ \n]+/); for (i = 1; i <= n; i++) ok[a[i]] = 1 }
  /^ +[0-9a-f]+:/ {
    line = $0; sub(/^ +[0-9a-f]+:[ \t]+/, "", line)
    m = split(line, w, /[ \t]+/)
    for (i = 1; i <= m; i++) {
      if (w[i] == "" ) continue
      base = w[i]; if (!(base in ok)) sub(/[wd]$/, "", base)  # pushd, leavew...
      if (!(base in ok)) { print $0; break }
      if (w[i] !~ /^(data16|data32|addr16|addr32|rep|repe|repne|repz|repnz|lock|cs|ds|es|fs|gs|ss)$/) break
    }
  }')
echo "$count instructions checked"
if [ -n "$bad" ]; then
  echo "instructions beyond the 486:"; printf '%s\n' "$bad" | head -20; exit 1
fi
