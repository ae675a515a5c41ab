ln -s /dev/full exp/albopictus/X/density.txt
