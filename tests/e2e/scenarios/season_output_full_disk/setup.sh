ln -s /dev/full exp/albopictus/X/brinmoor_deng.txt
